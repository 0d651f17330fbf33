# Header of the VAT form's segmentation library "latchet.dll".
add_library(latchet_vat_api INTERFACE)
target_include_directories(latchet_vat_api INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(latchet_vat_api INTERFACE tarvik_api)
