// The left column: hole list with stepping arrows, club grid, strike button, shot sliders, scorecard.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "DuneloftPro/shell/FairwayMainView.h"
#include "DuneloftPro/shell/FairwayStyle.h"
#include "DuneloftPro/shell/FairwayViewModel.h"

using namespace ui;
using FairwayStyle::emeraldAccent;
using FairwayStyle::sectionHeader;
using FairwayStyle::sliderRow;

namespace {

// The code is the key compared with selectedClub and handed to the simulation; the label is only
// the button's text.
struct Club {
    const char* code;
    const char* label;
};
// The count must stay even, because the grid below takes the clubs in pairs and reads the second
// of each pair without a bounds check.
constexpr Club kClubs[] = {{"DR", "Driver"}, {"7I", "7-Iron"}, {"PW", "P-Wedge"}, {"PT", "Putter"}};
constexpr size_t kListedHoles = 8;

// Drops the fraction, so 367.9 gives 367. Converting a double outside the integer's range is
// undefined in C++, so NaN and infinities become 0 and huge values are pinned to the limits;
// 9.2e18 lies just under 2^63, about 9.223e18.
long long truncatedYards(double v) {
    if (!std::isfinite(v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<long long>(v);
}

}  // namespace

std::string FairwayMainView::courseHeaderTitle(const FairwayViewModel& vm) {
    return "Courses (" + std::to_string(vm.courses.size()) + " Holes)";
}

size_t FairwayMainView::listedHoleCount(const FairwayViewModel& vm) { return std::min(vm.courses.size(), kListedHoles); }

// Builds the column from top to bottom out of the view model's current values. Nothing is changed
// while building except holeRows_ and the two slider bindings; the taps change the view model
// later, and the next frame's build shows the result.
V FairwayMainView::leftCourseAndBagRail() {
    const Color accent = emeraldAccent();
    std::vector<V> items;

    // The outer lambda may capture by reference because it is used only in this call, but the tap
    // handler runs after the call has returned and so takes its own copy of delta.
    auto arrow = [&](const char* symbol, const char* id, int delta) {
        return icon(symbol, font(10, Weight::bold))
            .padding(5)
            .background(Color::white(0.08f), Shape::rounded(5))
            .onTap(id, [this, delta] { vm_.stepHole(delta); });
    };
    items.push_back(hstack({sectionHeader(courseHeaderTitle(vm_)), spacer(),
                            hstack({arrow("chevron.left", "holeprev", -1), arrow("chevron.right", "holenext", 1)}, 4)}));

    std::vector<V> rows;
    // Sized and emptied before any row is built: the placement callbacks write by index, and a row
    // that is not placed this frame must not keep its old rectangle.
    holeRows_.assign(listedHoleCount(vm_), Rect{});
    for (size_t i = 0; i < listedHoleCount(vm_); ++i) {
        const ChampionshipCourseBlueprint& hole = vm_.courses[i];
        const bool selected = hole.id == vm_.selectedCourseID;
        // The casts give the variadic call exactly the type that %lld reads, whatever integer type
        // the blueprint uses.
        std::string subtitle = format("Par %lld \xC2\xB7 %lld yds \xC2\xB7 ", static_cast<long long>(hole.par),
                                      static_cast<long long>(hole.yardage)) +
                               hole.location;
        V label = hstack({vstack({text(hole.name, font(12, selected ? Weight::semibold : Weight::regular)),
                                  text(subtitle, font(10), Color::white(0.55f))},
                                 2, HAlign::leading),
                          spacer()});
        // The handler holds a copy of the blueprint, so it does not depend on a reference into
        // vm_.courses staying valid until the tap.
        V row = label.padding(9, 8)
                    .background(selected ? accent.opacity(0.20f) : Color::white(0.03f), Shape::rounded(8))
                    .stroke(selected ? accent.opacity(0.55f) : Color::white(0.06f), 1, Shape::rounded(8))
                    .onTap("hole:" + hole.id, [this, hole] { vm_.selectCourse(hole, std::nullopt); });
        // The rectangle is known only once the layout is placed, so it is stored from the
        // callback. holeRows_ must not shrink between the build and the placement.
        rows.push_back(row.onPlaced([this, i](const Rect& r) { holeRows_[i] = r; }));
    }
    items.push_back(vstack(rows, 6, HAlign::leading));
    items.push_back(hdivider(FairwayStyle::kDivider));
    items.push_back(sectionHeader("Simulator Shot Controls"));

    std::vector<V> gridRows;
    // With four clubs this makes two rows, DR beside 7I and PW beside PT.
    for (size_t i = 0; i < std::size(kClubs); i += 2) {
        gridRows.push_back(hstack({clubButton(kClubs[i].code, kClubs[i].label).maxWidth(),
                                   clubButton(kClubs[i + 1].code, kClubs[i + 1].label).maxWidth()},
                                  6));
    }
    items.push_back(vstack(gridRows, 6));

    items.push_back(label("Strike Simulated Tour Shot", "bolt.fill", font(12, Weight::bold), Color::black())
                        .maxWidth()
                        .padding(0, 10)
                        .background(Fill::linear(accent, Color(0.08f, 0.62f, 0.44f)), Shape::rounded(8))
                        .onTap("strike", [this] { vm_.hitVirtualTourShot(); }));

    // The slider edits a float through a pointer, while these settings are doubles. They are
    // copied in every frame, so a change made elsewhere shows too, and widened back in onChange.
    // They are members because the pointers go into the returned layout and must outlive this
    // call.
    windBinding_ = static_cast<float>(vm_.windMPH);
    stimpBinding_ = static_cast<float>(vm_.stimpSpeed);
    // The aim is already a float and is edited in place, but the engine keeps its own copy in
    // radians, hence the sync. Wind and stimp are read from the view model when a shot is
    // simulated, so they need none.
    items.push_back(vstack({sliderRow("Target Aim", &vm_.aimDegrees, -25, 25, "\xC2\xB0", [this](float) { vm_.syncEngineSettings(); }),
                            sliderRow("Wind Speed", &windBinding_, 0, 25, " mph",
                                      [this](float v) { vm_.windMPH = static_cast<double>(v); }),
                            sliderRow("Green Stimp", &stimpBinding_, 8, 14, "",
                                      [this](float v) { vm_.stimpSpeed = static_cast<double>(v); })},
                           8, HAlign::leading));
    items.push_back(hdivider(FairwayStyle::kDivider));
    items.push_back(sectionHeader("Garage Scorecard"));

    std::vector<V> card;
    // The dot alone marks whose turn it is. Distances are kept to a tenth of a yard and cut to
    // whole yards here, so 54.7 reads as 54 yds.
    for (size_t i = 0; i < vm_.players.size(); ++i) {
        const GaragePlayerState& p = vm_.players[i];
        const bool active = static_cast<int>(i) == vm_.activePlayerIndex;
        card.push_back(hstack({circle(7, active ? accent : Color::white(0.2f)), text(p.name, font(11, Weight::semibold)),
                               spacer(10),
                               text(format("%lld str", static_cast<long long>(p.strokes)), font(11, Weight::regular, true),
                                    Color::white(0.65f)),
                               text(format("%lld yds", truncatedYards(p.distanceToPinYards)), font(11, Weight::bold, true),
                                    accent)},
                              10)
                           .padding(10, 8)
                           .background(Color::white(0.04f), Shape::rounded(7)));
    }
    items.push_back(vstack(card, 8));
    return vstack(items, 14, HAlign::leading).padding(12);
}

// The highlight follows selectedClub, so it also moves when a simulated shot is hit with another
// club.
V FairwayMainView::clubButton(const std::string& code, const std::string& label) {
    const Color accent = emeraldAccent();
    const bool selected = vm_.selectedClub == code;
    return text(label, font(11, selected ? Weight::bold : Weight::medium))
        .maxWidth()
        .padding(0, 7)
        .background(selected ? accent.opacity(0.24f) : Color::white(0.05f), Shape::rounded(7))
        .stroke(selected ? accent : Color::white(0.08f), 1, Shape::rounded(7))
        .onTap("club:" + code, [this, code] {
            // The club must be stored first, because syncEngineSettings reads selectedClub and
            // passes it to the launch monitor server as the active club code.
            vm_.selectedClub = code;
            vm_.syncEngineSettings();
        });
}
