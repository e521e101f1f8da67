#pragma once

#include <string>
#include <string_view>

namespace halcyon::GuestRequest {

// The WireGuard public key of a guest's request line {"op":"node","wg_public_key":KEY}. Throws
// the JSON reader's error for a line that is not a JSON document, ServiceError("客户机请求格式
// 无效。") for any other request.
std::string guestKey(std::string_view line);

} // namespace halcyon::GuestRequest
