/*
 * Converts one zombie to a JSON object and back under matching keys, with its position nested
 * through SimDusktideVec3.
 */
#include "KestruneSimCore/SimDusktideZombie.h"

#include "platform/json/StrictJson.h"

StrictJson::Value SimDusktideZombie::toJson() const {
    return StrictJson::ObjectWriter()
        .put("id", id)
        .put("pos", pos.toJson())
        .putFloat("hp", hp)
        .put("alive", alive)
        .put("distractedByAlarm", distractedByAlarm)
        .take();
}

SimDusktideZombie SimDusktideZombie::fromJson(const StrictJson::Value& json) {
    StrictJson::ObjectReader r(json, "SimDusktideZombie");
    SimDusktideZombie zombie;
    zombie.id = r.requireInt64("id");
    zombie.pos = SimDusktideVec3::fromJson(r.requireObject("pos"));
    zombie.hp = r.requireFloat("hp");
    // A default-built zombie is alive, so a dead one comes back dead only because this flag is
    // read explicitly.
    zombie.alive = r.requireBool("alive");
    zombie.distractedByAlarm = r.requireBool("distractedByAlarm");
    return zombie;
}
