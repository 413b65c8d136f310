# The 32-bit x86 build on an x86_64 Debian machine:
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux.cmake
# The host's g++ with -m32 (g++-multilib) against Debian's i386 libraries
# (libboinc-app7:i386, libgtest-dev:i386, ...; scripts/install-deps).
#
# The baseline is the plain i686, without SSE2: the generic x87 path has to
# run on such processors, so code that needs SSE2 enables it per function
# with __attribute__((target("sse2"))) and is only called after the CPUID
# test. Debian's g++ -m32 defaults to i686 as well; it is named here so that
# the baseline does not hang on how the compiler was configured.
#
# The binaries run on this machine as they are, so this is not treated as a
# cross build: CMAKE_SYSTEM_NAME stays unset and the tests run under ctest.

# The flags go with the compiler itself, so that they reach every compile
# and link line, CMake's own checks included, and survive a CMAKE_CXX_FLAGS
# given on the command line.
set(CMAKE_CXX_COMPILER g++ -m32 -march=i686)

# Libraries and package configurations come from the i386 multiarch tree,
# never from the x86_64 one.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
