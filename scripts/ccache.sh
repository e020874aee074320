# Sourced by the scripts that compile: ccache, where it is installed, keeps what was compiled
# for the next build of the same sources, also in another clone of the tree (a CI run's). Sets
# ccache_args, the CMake arguments that put it in front of the compilers.
ccache_args=()
if command -v ccache >/dev/null; then
    # Paths under the checkout are hashed relative to it, and the build folder's own path is
    # left out, so that a fresh clone elsewhere finds what an earlier one compiled.
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
    export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
    export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
    ccache_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
