# Same source, same bytes, wherever the tree lies: no link time in the PE
# header, and neither the source nor the build directory in the debug
# information or in __FILE__. The later map wins where both match (the build
# directory usually lies inside the source tree).
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/>")
add_link_options(-Wl,--no-insert-timestamp)
