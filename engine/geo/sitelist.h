#pragma once
// The text lists geosite.dat is made from: one rule a line, "domain:NAME"
// for a name and every name under it, "full:NAME" for that name alone;
// blank lines and lines starting with "#" are skipped, and "#" after a rule
// starts a comment. Names are ASCII (internationalised ones in their xn--
// form) and case does not matter.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "engine/geo/geo.h"

namespace orlix::engine::geo {

// The rules of one list; errors name the line ("line 3: ...").
Result<std::vector<DomainRule>> ParseSiteList(std::string_view text);

// The whole geosite file from lists given as (code, text), one entry per
// list in that order, its code in upper case. Errors name the list.
Result<std::string> BuildSiteFile(const std::vector<std::pair<std::string, std::string>>& lists);

}  // namespace orlix::engine::geo
