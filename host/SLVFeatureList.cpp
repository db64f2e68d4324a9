/*
 * Turns a JSON feature table into a map that is then queried by feature name. Loading adds to what
 * is there: a repeated name replaces its entry, other entries stay, and input of the wrong type is
 * passed over without an error.
 */
#include "host/SLVFeatureList.hpp"

void SLVFeatureList::load(const nlohmann::json& features) {
    if (!features.is_object()) return;
    for (auto it = features.begin(); it != features.end(); ++it) {
        Info info;
        if (it->is_string()) {
            info.className = it->get<std::string>();
        } else if (it->is_object()) {
            if (auto c = it->find("class"); c != it->end() && c->is_string()) info.className = c->get<std::string>();
            if (auto e = it->find("extends"); e != it->end() && e->is_array()) {
                for (const auto& x : *e)
                    if (x.is_string()) info.extends.push_back(x.get<std::string>());
            } else if (e != it->end() && e->is_object()) {
                info.extend = *e;
                for (auto x = e->begin(); x != e->end(); ++x)
                    if (x->is_string()) info.extendClasses[x.key()] = x->get<std::string>();
            }
            if (auto a = it->find("argument"); a != it->end() && a->is_string()) info.argument = a->get<std::string>();
            if (auto o = it->find("options"); o != it->end() && o->is_object()) info.options = *o;
        }
        // An entry without a class name is dropped whole, even if its other fields were valid, and
        // an earlier entry under that name then stays.
        if (!info.className.empty()) features_[it.key()] = std::move(info);
    }
}

const SLVFeatureList::Info* SLVFeatureList::getPuginInfo(const std::string& feature) const {
    auto it = features_.find(feature);
    return it == features_.end() ? nullptr : &it->second;
}

// load fills both dictionary fields, so the fallback to extendClasses serves an Info stored
// through set with only that one. An "extends" given as an array yields an empty object.
nlohmann::json SLVFeatureList::getPuginExtend(const std::string& feature) const {
    const Info* info = getPuginInfo(feature);
    if (!info) return nlohmann::json::object();
    if (info->extend.is_object() && !info->extend.empty()) return info->extend;
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : info->extendClasses) out[k] = v;
    return out;
}

std::vector<std::string> SLVFeatureList::features() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : features_) out.push_back(k);
    return out;
}
