#pragma once
// The observers of an observable object's published fields: added and removed by token, each
// called after every change. Used on one thread; an observer may add or remove observers.
#include <functional>
#include <map>

class KelObserverList {
public:
    size_t add(std::function<void()> observer) {
        observers_[next_] = std::move(observer);
        return next_++;
    }
    void remove(size_t token) { observers_.erase(token); }
    void notify() const {
        const auto observers = observers_;  // a copy, so observers may change the list
        for (const auto& [token, observer] : observers) {
            if (observer) observer();
        }
    }

private:
    std::map<size_t, std::function<void()>> observers_;
    size_t next_ = 1;
};
