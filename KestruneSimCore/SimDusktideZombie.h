#pragma once
// One zombie of the arena; hp may drop below 0 on the killing shot and stays there.
#include <cstdint>

#include "KestruneSimCore/SimDusktideVec3.h"
#include "platform/json/JsonValue.h"

struct SimDusktideZombie {
    int64_t id = 0;
    SimDusktideVec3 pos;
    float hp = 0.0f;
    bool alive = true;
    bool distractedByAlarm = false;  // true while it last moved toward the car alarm

    SimDusktideZombie() = default;
    // Alive and not distracted.
    SimDusktideZombie(int64_t id_, SimDusktideVec3 pos_, float hp_) : id(id_), pos(pos_), hp(hp_) {}

    bool operator==(const SimDusktideZombie&) const = default;

    StrictJson::Value toJson() const;
    static SimDusktideZombie fromJson(const StrictJson::Value& json);
};
