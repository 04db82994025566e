# Warnings for the project's own targets (not for generated or third-party code).
add_library(tuvir_warnings INTERFACE)
target_compile_options(tuvir_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                       -Wnon-virtual-dtor -Wno-missing-field-initializers)
