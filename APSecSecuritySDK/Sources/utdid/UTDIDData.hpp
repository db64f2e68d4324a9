#pragma once
// The identifier as the application reads it: the preference "UTDID" (a
// dictionary holding the text under "UTDID", the install's "UTDID_appUID"
// and "UTDID_createdTS") is the fast path; otherwise the identifier comes
// from UTDIDMain and a new dictionary is stored. The text returned is kept
// for the process. All calls are serialised on one process-wide lock.
//
// A "UTDID" dictionary that carries an opt-out date ("UTDID_optOutTS") and
// no identifier gives 40 "0" characters; the new dictionary keeps that date
// and stores it as its creation date too.
#include <optional>
#include <string>

namespace apsec {

struct UTDIDError {
    std::string domain;  // "com.UTDID"
    int code = 0;        // 0 retrieved, 1 opted out
    std::string description;
};

class UTDIDData {
public:
    static constexpr const char* kRecordKey = "UTDID";
    static constexpr const char* kAppUIDKey = "UTDID_appUID";
    static constexpr const char* kCreatedKey = "UTDID_createdTS";
    static constexpr const char* kOptOutKey = "UTDID_optOutTS";

    // Nothing when no identifier could be found or made (then no "UTDID"
    // dictionary is stored).
    static std::optional<std::string> data() { return dataWithError(nullptr); }
    static std::optional<std::string> dataWithError(UTDIDError* error);
    // Forgets the text, removes the preferences "UTDID_appUID" and "UTDID"
    // and the stored record.
    static void reset();
    // The preference "UTDID_appUID" when it is a non-empty text, else a new
    // UUID text.
    static std::string appUid();
};

}  // namespace apsec
