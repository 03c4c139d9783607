# Cross build for 32-bit x86 (Debian i386), with Debian's g++-i686-linux-gnu. Its double
# arithmetic runs on the x87 unit, as on a real i386 system: no -msse2 -mfpmath=sse here, since
# the point of this build is that every rounding to double holds there too. Programs are linked
# statically; they run natively where the kernel runs 32-bit programs, else under qemu-i386
# (scripts/cross-test.sh chooses).
# adcdecode alone (scripts/cross-test.sh also builds GoogleTest for the target and the tests):
#   cmake -S . -B build-i386 -G Ninja --toolchain cmake/toolchains/i386.cmake \
#     -DADC_BUILD_UI=OFF -DADC_WITH_MQTT=OFF -DADC_BUILD_TESTS=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ADC_CROSS_TRIPLET i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
