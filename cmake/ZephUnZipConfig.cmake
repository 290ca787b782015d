# The ZIP archive reader TZephUnZip: find_package(ZephUnZip CONFIG REQUIRED), then
# target_link_libraries(app PRIVATE ZephUnZip::reader) and #include "reader/ZephUnZip.h".
# The library needs zlib and the threads library to link; ISA-L, where the build had its
# headers, is loaded at run time (libisal.so.2) and needs nothing here.
include(CMakeFindDependencyMacro)
find_dependency(ZLIB)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/ZephUnZipTargets.cmake")
