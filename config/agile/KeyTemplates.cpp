#include "config/agile/KeyTemplates.h"

#include <strings.h>

#include <set>

#include "config/agile/RuntimeCollections.h"

namespace AgileNS {

void ExpandTemplateText(const std::string& text, const std::string& templateDn, const EnumFilter& filter,
                        std::vector<std::pair<std::string, std::string>>& pairs) {
    size_t open = text.find('[');
    if (open == std::string::npos) return;
    std::string rest = text.substr(open + 1);
    size_t close = rest.find(']');
    if (close == std::string::npos) return;
    std::string prefix = text.substr(0, open);
    std::string enumName = rest.substr(0, close);
    std::string suffix = rest.substr(close + 1);

    auto permitted = filter.find(enumName);
    if (permitted != filter.end() && permitted->second.empty()) return;

    EnumUpdater updater(enumName);
    std::vector<std::string> names;
    if (updater.Get() != nullptr) names = updater->NamesInOrder();
    const bool nested = suffix.find('[') != std::string::npos;
    for (const std::string& name : names) {
        if (nested) {
            ExpandTemplateText(prefix + name + suffix, templateDn, filter, pairs);
            continue;
        }
        if (permitted != filter.end()) {
            bool listed = false;
            for (const std::string& p : permitted->second) {
                if (strcasecmp(p.c_str(), name.c_str()) == 0) {
                    listed = true;
                    break;
                }
            }
            if (!listed) continue;
        }
        pairs.emplace_back(prefix + name + suffix, templateDn);
    }
    updater.Release();
}

void ExpandKeyTemplates(DataStore& store, const EnumFilter& filter, bool keepTemplates) {
    std::vector<std::string> templates;
    store.FindKeysContaining("[", templates);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& dn : templates) ExpandTemplateText(dn, dn, filter, pairs);
    for (const auto& [newDn, templateDn] : pairs) store.CloneEntry(templateDn.c_str(), newDn.c_str());
    if (keepTemplates) return;
    std::set<std::string> removed;
    for (const auto& pair : pairs) {
        if (removed.insert(pair.second).second) store.EraseEntry(pair.second.c_str());
    }
}

}  // namespace AgileNS
