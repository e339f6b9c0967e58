#pragma once
#include <string>
#include <utility>
#include <vector>

#include "config/agile/ConfigLoader.h"
#include "config/agile/DataStore.h"

namespace AgileNS {

// Expands every declared key template ("A.[E].B") into one key per name of enumeration E,
// as the filter permits; the templates are removed unless keepTemplates is set (buffered
// editing) or they produced no key.
void ExpandKeyTemplates(DataStore& store, const EnumFilter& filter, bool keepTemplates);

// The (new key, template) pairs one template text expands to.
void ExpandTemplateText(const std::string& text, const std::string& templateDn, const EnumFilter& filter,
                        std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace AgileNS
