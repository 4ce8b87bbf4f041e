# Every binary of ours, as it ships: loaded at a random address (with the
# relocations that needs), data never executable, a canary in each frame
# that holds an array or an address taken, and the checked forms of the
# string and memory calls wherever the compiler knows the buffer's size
# (mingw-w64's headers, only when optimising). The canary and the failure
# entries are our own (src/platform/StackGuard.cpp), linked into every
# executable and DLL, so that libssp's never are; its checked copies still
# link statically. tests/release checks the result.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-D_FORTIFY_SOURCE=2>")
add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--nxcompat)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  # ASLR with the whole 64-bit address space, not the low 4 GB.
  add_link_options(-Wl,--high-entropy-va)
endif()

# An object library, so that each binary links the object itself: from an
# archive the linker would take it only if it met the canary there first.
add_library(cephlink_stack_guard OBJECT ${CMAKE_CURRENT_LIST_DIR}/../src/platform/StackGuard.cpp)
link_libraries(cephlink_stack_guard)
