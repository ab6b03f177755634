# Sourced by the build scripts: lets a clone in another folder reuse the compiler cache.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_SLOPPINESS=time_macros
export CCACHE_BASEDIR="$here"
export CCACHE_NOHASHDIR=1
