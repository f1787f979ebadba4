# The assembler's parser, emitter and translate entry, and the tests of the whole assembler.
target_sources(bytr_core PRIVATE
  src/parser.cpp
  src/statements.cpp
  src/emitter.cpp
  src/translate.cpp
)
# The kernel calls the table only through its virtual operations; it needs the declarations.
target_include_directories(bytr_core PRIVATE ${PROJECT_SOURCE_DIR}/blt/include)

# The golden runner reads every cases/*.asm; a changed or added case rebuilds it, so that
# the list of cases CTest knows stays current.
file(GLOB translate_cases CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/cases/*.asm)
vimbo_test(NAME translate_test SOURCES tests/translate_test.cpp LIBS Bytr Vimbo vimbo_host)
target_compile_definitions(translate_test PRIVATE VIMBO_CASES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/cases")
set_property(SOURCE tests/translate_test.cpp APPEND PROPERTY OBJECT_DEPENDS ${translate_cases})

# Allocation failures injected through a replaced C allocator, which the sanitizers' own
# allocator rules out.
if(NOT VIMBO_SANITIZE)
  vimbo_test(NAME translate_nomem_test SOURCES tests/translate_nomem_test.cpp LIBS Bytr Vimbo vimbo_host)
  target_compile_definitions(translate_nomem_test PRIVATE VIMBO_CASES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/cases")
endif()
