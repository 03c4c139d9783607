# Cross build for 32-bit ARM with hardware floating point (Debian armhf), with Debian's
# g++-arm-linux-gnueabihf. Programs are linked statically so that qemu-arm runs them without the
# target's shared libraries; CMake runs the tests through the emulator.
# adcdecode alone (scripts/cross-test.sh also builds GoogleTest for the target and the tests):
#   cmake -S . -B build-armhf -G Ninja --toolchain cmake/toolchains/armhf.cmake \
#     -DADC_BUILD_UI=OFF -DADC_WITH_MQTT=OFF -DADC_BUILD_TESTS=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ADC_CROSS_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
# GCC notes every std::vector of a large struct whose argument passing changed in GCC 7.1; all
# of the program is built by one compiler here, so the old ABI never meets the new.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
