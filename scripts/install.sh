#!/usr/bin/env bash
# Installs what is needed, builds the plug-ins in Release and copies them into the user's plug-in
# folders (~/.vst3 and ~/.clap).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-machine.sh
source scripts/ccache-env.sh

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUILLMORA_BUILD_TESTS=OFF -DQUILLMORA_COPY_PLUGINS=ON \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build build-release --target Quillmora_All -j"$(nproc)"
echo "Installed: $(ls -d "$HOME"/.vst3/Quillmora.vst3 "$HOME"/.clap/Quillmora.clap)"
