#pragma once
#include <string>

// Localised texts; the English text is the key, and English is what this
// build speaks.
class QVLocalizable {
public:
    static std::string devLocalizedStringForKey(const std::string& key) { return key; }
    // Texts the user reads on native controls ("OK", "Cancel").
    static std::string userLocalizedStringForKey(const std::string& key) { return key; }
};
