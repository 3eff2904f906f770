#!/usr/bin/env bash
# Builds the release and shows the program: for now its help text in console mode.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

ensure_packages "${BUILD_PACKAGES[@]}"
configure_and_build build/release -DCMAKE_BUILD_TYPE=Release
build/release/app/DXQ-Varudavozuvezerizazeve -nogui -help
