#include "platform/url/url_pattern.hpp"
