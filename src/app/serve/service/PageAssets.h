#pragma once

// The page the service serves at "/", whole: no part of it comes from
// another site, and no script is inline (the page's policy forbids both).

#include <string_view>

namespace quendrel::serve {

struct PageAsset {
    std::string_view path;
    std::string_view contentType;
    std::string_view body;
};

// The asset served at `path` ("/", "/page.js", "/page.css"), or nullptr.
const PageAsset* FindPageAsset(std::string_view path);

} // namespace quendrel::serve
