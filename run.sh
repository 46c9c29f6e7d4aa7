#!/usr/bin/env bash
# Install what is missing, build, generate data/ and start the game from the build folder.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
BUILD_DIR="$VELKARO_ROOT/build"
velkaro_build "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd "$BUILD_DIR"
exec ./velkaro "$@"
