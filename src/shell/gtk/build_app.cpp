#include "shell/builder.hpp"

namespace tuvir::shell {

Expected<App> build_app(Builder, context::AppContext) { return error("not built yet"); }

}  // namespace tuvir::shell
