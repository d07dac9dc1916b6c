#!/usr/bin/env bash
# Makes the sample package one file: appends the payload (the files of PAYLOAD_DIR and the built
# launcher as KavroLauncher.exe) to the linked package executable as a zip archive whose offsets
# are adjusted to the start of the file, as a self-extracting archive has them.
#
# Usage: pack-payload.sh PACKAGE_EXE PAYLOAD_DIR LAUNCHER_EXE
set -euo pipefail
package=$1 payload=$2 launcher=$3
stage=$package.payload
# A package left without its payload would look built to the next build: remove it instead.
trap 'rm -f "$package"' ERR
rm -rf "$stage" "$stage.zip"
mkdir -p "$stage"
cp -R "$payload"/. "$stage"/
cp "$launcher" "$stage/KavroLauncher.exe"
chmod 0755 "$stage/KavroLauncher.exe"
# -X: no uid/gid or extra times, so only content, names, modes and dates go into the archive.
(cd "$stage" && zip -q -X -r "$stage.zip" .)
cat "$stage.zip" >>"$package"
zip -q -A "$package"
rm -rf "$stage" "$stage.zip"
