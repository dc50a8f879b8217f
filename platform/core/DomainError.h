#pragma once
// The one exception type for errors a user can cause: a domain text, a numeric code and a
// human-readable description (what() returns the description).
#include <stdexcept>
#include <string>

class DomainError : public std::runtime_error {
public:
    DomainError(std::string domain, int code, const std::string& description)
        : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}

    const std::string& domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }
    std::string description() const { return what(); }

private:
    std::string domain_;
    int code_;
};
