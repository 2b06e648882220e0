#pragma once

// Base64 (RFC 4648 §4, with padding) of bytes, for the data: URIs that tests write into faces.

#include <string>
#include <string_view>

namespace pendravel::testing {

std::string base64(std::string_view bytes);

}  // namespace pendravel::testing
