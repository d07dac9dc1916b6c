# Read after project() in the Windows build: library look-ups (pkg-config's -l flags among them)
# take the static archives, never the import libraries of the DLLs beside them.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
