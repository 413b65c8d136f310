# The BOINC client API library, as Debian's libboinc-app-dev installs it.
# Only the shared libraries carry symbols, so they are linked by full path.
# The i686 build (cmake/i686-linux.cmake) has only the i386 runtime package:
# the -dev package cannot be installed for two architectures at once, and
# the headers the program includes are the same for both, so it links the
# versioned library files themselves.
find_path(BOINC_INCLUDE_DIR boinc_api.h PATH_SUFFIXES boinc REQUIRED)
find_library(BOINC_API_LIBRARY NAMES libboinc_api.so libboinc_api.so.7 REQUIRED)
find_library(BOINC_LIBRARY NAMES libboinc.so libboinc.so.7 REQUIRED)
find_package(Threads REQUIRED)

add_library(boinc_app INTERFACE)
target_include_directories(boinc_app SYSTEM INTERFACE ${BOINC_INCLUDE_DIR})
target_link_libraries(boinc_app INTERFACE ${BOINC_API_LIBRARY} ${BOINC_LIBRARY} Threads::Threads)
