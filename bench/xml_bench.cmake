# Loading a 1 MB policy document into CXmlDocument, with pugixml's load of the same document
# for scale (pugixml is linked by the benchmark only, never by the library).
find_package(pugixml QUIET)
if(pugixml_FOUND)
  add_executable(xml_bench ${CMAKE_CURRENT_LIST_DIR}/xml_bench.cpp)
  target_link_libraries(xml_bench PRIVATE foundation_xml pugixml::pugixml benchmark::benchmark)
endif()
