# What every cross build with one of Debian's cross compilers shares; the including toolchain
# file sets ADC_CROSS_TRIPLET (e.g. arm-linux-gnueabihf) first.
set(CMAKE_C_COMPILER ${ADC_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ADC_CROSS_TRIPLET}-g++)

# Headers, libraries and CMake packages of the target come from its own root; programs that run
# during the build (the host's tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ADC_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static programs: an emulator then needs no target libraries, and a board needs no install.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
