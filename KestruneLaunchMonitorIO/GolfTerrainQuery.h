#pragma once
// A non-owning reference to a ground callback (x, z in metres) -> GolfTerrainSample.
//
// It binds any callable object (a lambda over a course terrain, a function pointer) without copying it or
// allocating; the referenced callable must outlive every call, so pass it straight to the
// function that uses it and never store the reference.
#include <memory>
#include <type_traits>
#include <utility>

#include "KestruneLaunchMonitorIO/GolfTerrainSample.h"

class GolfTerrainQuery {
public:
    template <typename F,
              typename = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<F>, GolfTerrainQuery> &&
                                          std::is_object_v<std::remove_reference_t<F>> &&
                                          std::is_invocable_r_v<GolfTerrainSample, F&, float, float>>>
    GolfTerrainQuery(F&& callable) noexcept  // NOLINT: implicit so callers pass a lambda directly
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
          call_([](void* object, float x, float z) -> GolfTerrainSample {
              return (*static_cast<std::remove_reference_t<F>*>(object))(x, z);
          }) {}

    GolfTerrainSample operator()(float x, float z) const { return call_(object_, x, z); }

private:
    void* object_;
    GolfTerrainSample (*call_)(void*, float, float);
};
