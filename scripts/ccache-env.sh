# Sourced by the build scripts: lets a clone in another folder reuse the compiler cache.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# time_macros: the framework's core uses __DATE__ and __TIME__; the rest lets the cache keep files
# compiled with the unit tests' precompiled header.
export CCACHE_SLOPPINESS=time_macros,pch_defines,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR="$here"
export CCACHE_NOHASHDIR=1
# A miss costs only the compile: the cache keys a file on the headers that the compiler's own -MD
# output lists, instead of running the preprocessor over the framework's headers first (nearly a
# second of a core for each of the few hundred files of a build with an empty cache).
export CCACHE_DEPEND=1
