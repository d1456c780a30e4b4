// framefeed-serve: the live page, one document with its script and style.
#pragma once

#include <string>

namespace serve {

const std::string &page_html();

}  // namespace serve
