#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Then: a Release build (the optimiser
# warns about more) and the Debian package made from it; a configure without Qt; a clang build
# with the libFuzzer targets, each fuzzer run briefly from its seeds; and last the tests again
# with AddressSanitizer and UndefinedBehaviorSanitizer. Warnings are errors in every build.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh
ensure_packages cmake ninja-build g++ clang-14 libclang-rt-14-dev libgtest-dev zlib1g-dev libdeflate-dev \
  xz-utils tar qt6-base-dev sleuthkit dpkg-dev file exfatprogs exfat-fuse

configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DTALVIX_TESTS=ON -DTALVIX_WERROR=ON "$@" >/dev/null
}

run_suite() {
  local dir=$1
  configure "$@"
  cmake --build "$dir"
  ctest --test-dir "$dir" --no-tests=error --output-on-failure -j "$(nproc)"
}

# The package from a Release build holds both programs, the help page where the wizard looks
# for it, the desktop entry and the icon, and depends on Qt.
check_package() {
  local dir=$1 deb contents path
  rm -f "$dir"/talvix_*.deb
  (cd "$dir" && cpack >/dev/null)
  deb=$(echo "$dir"/talvix_*.deb)
  contents=$(dpkg-deb -c "$deb")
  for path in bin/talvix bin/talvix-recovery share/talvix/help.html share/talvix/FileSetting.txt \
    share/applications/talvix-recovery.desktop \
    share/icons/hicolor/256x256/apps/talvix.png; do
    grep -q " \./usr/$path\$" <<<"$contents" || { echo "$deb lacks /usr/$path" >&2; return 1; }
  done
  grep -q libqt6widgets6 <<<"$(dpkg-deb -f "$deb" Depends)" ||
    { echo "$deb does not depend on Qt" >&2; return 1; }
  echo "$deb: $(dpkg-deb -f "$deb" Depends)"
}

stage() {
  echo "== $* (at $((SECONDS / 60))m$((SECONDS % 60))s)"
}

stage "build and tests"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

stage "Release build and the Debian package"
configure build-release -DCMAKE_BUILD_TYPE=Release
cmake --build build-release
check_package build-release

stage "without Qt: TALVIX_GUI=OFF configures with Qt out of reach"
cmake -S . -B build-no-qt -G Ninja --no-warn-unused-cli -DTALVIX_GUI=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >/dev/null

stage "clang build with the libFuzzer targets, and each fuzzer for 10 seconds"
CXX=clang++-14 configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVIX_FUZZ=ON
cmake --build build-fuzz
fuzz/run.sh 10

stage "the same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
run_suite build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVIX_SANITIZE=ON

echo "test.sh passed in $((SECONDS / 60))m$((SECONDS % 60))s"
