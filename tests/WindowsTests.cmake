# The tests of the Windows build (cmake/mingw-w64.cmake), run under Wine. A test runs there unless
# it needs a part of the test support that exists for this host only, or is about this host
# itself; each one left out is listed with its reason when the build is configured.

# Test support made of POSIX calls, with the reason a test that uses it cannot run on Windows.
set(KV_POSIX_SUPPORT
  "NetworkNamespace|enters Linux network namespaces"
  "TestNetwork|gives each test a private Linux network namespace"
  "StackRun|runs the test again inside the Linux local stack's namespaces"
  "VirtualDisplay|starts an Xvfb X server for the window tests"
  "ScreenDriver|drives an X display with xdotool and reads it with xwd")
# Tests that are about the Linux host or a Linux-only part, by name.
set(KV_POSIX_TESTS
  "StackHttpsTest|looks into OpenSSL's TLS contexts, where libcurl uses Schannel on Windows"
  "LogReceiverTest|tests the log receiver, a Linux test server"
  "PainterTest|paints with cairo and pango, which the Windows build leaves out (it has no window host yet)"
  "WindowRenderTest|paints with cairo and pango, which the Windows build leaves out (it has no window host yet)"
  "SkinLayoutsTest|decodes the skin's images with cairo, which the Windows build leaves out (it has no window host yet)"
  "PathsTest|maps Windows paths onto host folders through KV_DRIVES, where the Windows backend's paths are the host's own"
  "CloseRequestSignalTest|raises SIGTERM and SIGINT and uses death tests by signal, which Windows lacks (the close request there is a console control event)")

# Single cases about the Linux host, left out of the Windows run by name (ctest -E).
set(KV_POSIX_CASES
  "NetworkTest.HardwareAddressOfFirstUpAdapter|expects no SNMP agent library, which Windows has"
  "SystemInfoTest.HostOsNameIsPrettyNameAndBitnessIsTheHosts|expects the os-release name, where Windows reports a version instead"
  "DebugOutputTest.ConsoleLinesAreWrittenAsTheyAre|reads standard output through gtest's CaptureStdout, which reads its file in text mode on Windows and so turns the CR LF under test into LF"
  "IniTest.BytesThatDoNotDecodeReadAsReplacementCharacters|reads with the Linux build's own profile reader, where the Windows build reads with the system's GetPrivateProfileStringW, which decodes by its own rules (Wine's: one U+FFFD for a cut UTF-8 sequence, a lone UTF-16 surrogate kept)"
  "IniTest.TheReadersOwnRulesForTextWithoutAMarkAndIncompleteLines|reads with the Linux build's own profile reader, where the Windows build reads with the system's GetPrivateProfileStringW, which reads a file without a byte-order mark in the ANSI code page and decides these lines by its own rules (Wine's: a key without '=' gives the default, a section name without its closing bracket names no section, a tab ends the trimming of the default)"
  "IniTest.MachineRegistryIsATextFileInTheCommonDataFolder|the machine registry is a text file on Linux, where Windows has the system's registry"
  "ProcessTest.ExitCodeAndOpenOfMissingProcess|under Wine an ended child's id still opens after its last handle is closed, where Linux frees it once reaped (cause not found yet)"
  "ProcessTest.StartGrantsExecuteWhereReadIs|checks POSIX execute bits, which Windows files lack (a program runs by its read access)"
  "FilesTest.InheritanceDecidesCloseOnExec|reads the descriptor's close-on-exec flag from /proc/self/fdinfo"
  "FilesTest.ReadOnlyAttributeIsHonouredForEveryUser|Wine keeps the read-only attribute as the file's missing write bits, which the tests' root user passes: the file still opens for writing and is replaced"
  "FileUtilsTest.MoveRetriesWithGrowingPausesUntilTheTargetIsFree|a read-only target does not hold the move off under Wine run as root (the attribute is the file's write bits, which root passes)"
  "FileUtilsTest.MoveGivesUpAfterItsRetries|a read-only target does not hold the move off under Wine run as root (the attribute is the file's write bits, which root passes)"
  "FilesTest.DirectoryWithoutWriteBitsTakesNoNewEntries|a directory's read-only attribute does not stop new entries on Windows"
  "FileUtilsTest.DeleteDirectoryTreeReportsWhatStays|makes a directory take no changes through its write bits, where a directory's read-only attribute does not stop changes on Windows"
  "FileUtilsTest.CanWriteDirRefusesReadOnlyDirectoriesButNotWritableOnesBelow|a directory's read-only attribute does not stop new entries on Windows"
  "InstallDirChoiceTest.ValidateInstallDirRefusesReadOnlyDirectories|a directory's read-only attribute does not stop new entries on Windows"
  "FilesTest.ListingShowsEntriesWithoutFollowingLinks|makes a directory symbolic link, which mingw's std::filesystem cannot create"
  "FileUtilsTest.DeleteDirectoryTreeRemovesEverythingBelow|makes directory symbolic links, which mingw's std::filesystem cannot create"
  "FileLockTest.SameFileTellsTheOpenFileFromWhatNowStandsAtItsPath|replaces and deletes a file that is open, where Windows refuses the rename and keeps a deleted open file at its path until its last handle closes"
  "FindInstalledLauncherTest.RecordFileThenRegistry|lays the launcher's record and the machine registry on the test's C:, where on Windows they are the system's own ProgramData folder and registry"
  "DefaultInstallDirTest.FirstExistingDriveOfTheOrder|picks drives by their letters, where on Windows the test's letters are stand-ins and the system's C: always exists"
  "InstallDirChoiceTest.QuickInstallTakesTheDirectoryOrTheFirstFittingDrive|picks drives by their letters, where on Windows the test's letters are stand-ins and the system's C: always exists"
  "InstallDirChoiceTest.SilentInstallGoesBesideTheExecutablesParentElseToAFixedDrive|walks the fixed drives by letter, where on Windows the test's letters are stand-ins among the system's drives"
  "InstallRunTest.StoppedWhileThePackageRunsPostsNothingMore|waits for the launcher record on the test's C:, which the package writes into the system's ProgramData folder on Windows"
  "InstallRunTest.PackageCheckRunAndHandOff|the stand-in launcher (tests/support/programs/TestPackage.cpp) makes its folder a path from UTF-8 text, which mingw's std::filesystem reads in the ANSI code page, so it records nothing in a non-ASCII folder (and the package records the launcher in the system's ProgramData folder there)"
  "NearlyFullDriveTest\\.|mounts a small tmpfs as a drive in a private Linux mount namespace (unshare -m)"
  "TimeZoneTest.FormatTimeIsLocalTime|sets POSIX TZ rules (CST-8, EST5), where Windows local time follows the system's time zone"
  "StringUtilsTest.WideToUtf8AndAnsi|puts U+110000 into one wide unit, which a 16-bit wchar_t cannot hold"
  "StringUtilsTest.Utf16Conversions|puts U+110000 into one wide unit, which a 16-bit wchar_t cannot hold"
  "SystemDescriptionTest.HostDescription|expects a host that reports no Windows version"
  "TestHttpServer.ResetMidBodyReachesTheClientAsAReset|Wine's Winsock hands a client a reset that arrives right behind the data as an orderly end (recv gives 0), so the client sees a short body, not a reset"
  "TextCodecTest\\.|builds wide strings from UTF-32 code points one unit each, where wide text is UTF-16 on Windows")

set(KV_POSIX_SUPPORT_NAMES "")
foreach(entry IN LISTS KV_POSIX_SUPPORT)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(APPEND KV_POSIX_SUPPORT_NAMES ${name})
endforeach()
list(JOIN KV_POSIX_SUPPORT_NAMES "|" KV_POSIX_SUPPORT_ALTERNATIVES)
set(KV_POSIX_SUPPORT_REGEX "/support/(${KV_POSIX_SUPPORT_ALTERNATIVES})\\.cpp$")

# Discovery runs at test time, when the Wine prefix's server is up (tools/windows/test-windows.sh).
set(KV_DISCOVERY_MODE DISCOVERY_MODE PRE_TEST)
set_property(GLOBAL PROPERTY KV_WINDOWS_LEFT_OUT "")

# Sets out_var to whether the test file builds and runs on Windows; records the reason otherwise.
function(kv_windows_test src target out_var)
  get_filename_component(name ${src} NAME_WE)
  set(reason "")
  foreach(entry IN LISTS KV_POSIX_TESTS)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 test)
    list(GET parts 1 why)
    if(name STREQUAL test)
      set(reason "${why}")
    endif()
  endforeach()
  if(reason STREQUAL "")
    file(STRINGS ${src} includes REGEX "^#include")
    foreach(entry IN LISTS KV_POSIX_SUPPORT)
      string(REPLACE "|" ";" parts "${entry}")
      list(GET parts 0 support)
      list(GET parts 1 why)
      if(includes MATCHES "tests/support/${support}\\.h" AND reason STREQUAL "")
        set(reason "uses ${support}, which ${why}")
      endif()
    endforeach()
    if(includes MATCHES "<(unistd|fcntl|signal|spawn|poll|dirent|sys/[a-z]+|netinet/[a-z]+|arpa/[a-z]+)\\.h>" AND reason STREQUAL "")
      set(reason "includes POSIX headers (<${CMAKE_MATCH_1}.h>)")
    endif()
  endif()
  if(reason STREQUAL "")
    set(${out_var} TRUE PARENT_SCOPE)
  else()
    set_property(GLOBAL APPEND PROPERTY KV_WINDOWS_LEFT_OUT "${target}: ${reason}")
    set(${out_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(kv_report_windows_tests)
  get_property(left GLOBAL PROPERTY KV_WINDOWS_LEFT_OUT)
  list(LENGTH left count)
  set(text "Tests of this host only, not built for Windows:\n")
  foreach(line IN LISTS left)
    string(APPEND text "  ${line}\n")
  endforeach()
  string(APPEND text "  e2e_*: run the local stack's namespace and Linux programs (the Windows programs' own end-to-end run is tools/windows/e2e-windows.sh)\n")
  string(APPEND text "  ui_*: need the GTK window host\n")
  set(cases "")
  foreach(entry IN LISTS KV_POSIX_CASES)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 why)
    string(APPEND text "  ${name}: ${why}\n")
    list(APPEND cases "${name}")
  endforeach()
  list(JOIN cases "|" cases)
  file(WRITE ${CMAKE_BINARY_DIR}/windows-left-out.txt "${text}")
  file(WRITE ${CMAKE_BINARY_DIR}/windows-left-out.regex "${cases}")
  message(STATUS "Windows build: ${count} unit/integration test files stay Linux-only (see windows-left-out.txt)")
endfunction()
