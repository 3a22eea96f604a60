# The Linux release of tavrin-cli: static against musl (Debian's musl-tools), whose start-up
# costs a fraction of glibc's. musl-gcc is gcc with musl's headers and libraries in place of
# glibc's; used for C++ sources too, it links no C++ library, which the client does not use.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER musl-gcc)
