// The two reply forms of every handler: JSON, and a plain-text refusal.
#pragma once
#include <string_view>

#include "platform/json.h"
#include "server/http.h"

namespace dv {

void jsonOut(Reply& r, const Json& v);
void jsonOut(Reply& r, const OrderedJson& v);
void textError(Reply& r, int status, std::string_view message);

}  // namespace dv
