#include "app/run_app.hpp"

int main() { tuvir::app::run_app(); }
