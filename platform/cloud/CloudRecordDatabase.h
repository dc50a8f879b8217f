#pragma once
// A public database of typed records with text fields. Records are only ever written.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct CloudRecord {
    std::string recordType;
    std::string recordName;
    // Field name and text, in the order they were set; a later field of the same name wins.
    std::vector<std::pair<std::string, std::string>> fields;
    // When set, a record of the same type and key is updated in place (it keeps its first name
    // and the fields this save does not carry), so saving again never makes a second record.
    std::string key = {};
};

class CloudRecordDatabase {
public:
    // Receives the error text, or nullopt when the record was saved.
    using SaveCompletion = std::function<void(std::optional<std::string> error)>;

    virtual ~CloudRecordDatabase() = default;

    // True when a cloud account is configured; nothing is sent without one.
    virtual bool hasIdentity() const = 0;

    // Returns at once; `completion` runs exactly once, later, on a thread of the database's own.
    virtual void saveRecord(CloudRecord record, SaveCompletion completion) = 0;
};
