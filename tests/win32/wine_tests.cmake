# Every Windows test program runs under Wine in a bubblewrap sandbox where only
# the Wine prefix, made once in the build tree, is writable (run-in-wine).
set(VOSKEL2_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run-in-wine ${VOSKEL2_WINE_PREFIX})

add_test(NAME wine.prefix COMMAND ${CMAKE_CURRENT_LIST_DIR}/make-wine-prefix ${VOSKEL2_WINE_PREFIX})
set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine_prefix)

# A Wine process costs a second to start, so each test program runs once, all
# of its tests together, in place of one run per test.
function(gtest_discover_tests target)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED wine_prefix)
endfunction()
