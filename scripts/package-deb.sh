#!/usr/bin/env bash
# Builds the Debian package: installs what the build needs, makes a Release build without
# tests in build/package and runs CPack there. The package lands in build/package as
# suvane_<version>_amd64.deb; install it with: sudo apt install ./build/package/suvane_*.deb
# (JOBS=N limits the build to N jobs; further arguments go to CMake.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup-debian.sh
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DSUVANE_BUILD_TESTS=OFF -DSUVANE_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build build/package -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}"
(cd build/package && cpack -G DEB)
ls build/package/suvane_*.deb
