// JSON form of profiles.
#include "config/json.hpp"
#include "json/read.hpp"

namespace dunmora::config {
namespace {

// The order must follow the FocusMode enumerators, because name_of uses the enum value as the
// index: SingleWindow is 0 and picks the first entry.
constexpr std::string_view kFocusModeNames[] = {"SingleWindow", "WholeApp"};
constexpr std::string_view kAppearanceNames[] = {"Light", "Dark"};

using json::defaulted;
using json::optional;
using json::required;

// Exactly three channels, red, green, blue; only the array form.
Expected<std::array<std::uint8_t, 3>> read_color(const Value& v) {
    constexpr std::string_view kExpected = "an array of length 3";
    if (!v.is_array()) return json::invalid_type(v, kExpected);
    std::array<std::uint8_t, 3> color{};
    const std::size_t n = v.size();
    // At most three elements are read, and they are read before the length is judged. A bad
    // channel among the first three is therefore reported ahead of a wrong length: with five
    // elements, three are read and then length 5 is rejected.
    for (std::size_t i = 0; i < n && i < 3; ++i) {
        auto channel = json::read_u8(v[i]);
        if (!channel) return channel.take_error();
        color[i] = *channel;
    }
    // A short array ends the loop early, so [10, 20] reads two channels and fails here with length
    // 2 instead of returning blue as 0.
    if (n < 3) return json::invalid_length(n, kExpected);
    if (n > 3) return json::invalid_length(n, "fewer elements in array");
    return color;
}

}  // namespace

// Returning data() as a C string works because each view in the table covers a whole string
// literal, which ends in a null. The index is not checked, so the value must be a declared
// enumerator.
const char* name_of(FocusMode m) { return kFocusModeNames[static_cast<int>(m)].data(); }
const char* name_of(ProfileAppearance a) { return kAppearanceNames[static_cast<int>(a)].data(); }

Expected<FocusMode> read_focus_mode(const Value& v) { return json::read_unit_enum<FocusMode>(v, kFocusModeNames); }

Expected<ProfileAppearance> read_profile_appearance(const Value& v) {
    return json::read_unit_enum<ProfileAppearance>(v, kAppearanceNames);
}

Expected<AnimationConfig> read_animation(const Value& v) {
    using A = AnimationConfig;
    static const json::RecordSpec<A> spec("AnimationConfig",
        {
            required("enabled", &A::enabled, json::read_bool),
            required("duration_ms", &A::duration_ms, json::read_u32),
        });
    return spec.read(v);
}

Expected<Profile> read_profile(const Value& v) {
    using P = Profile;
    // The spec is a function-local static: it is built on the first call and reused by later ones.
    // The fallback of 1 for focus_limit repeats the member initializer in Profile, so keep the two
    // equal.
    static const json::RecordSpec<P> spec("Profile",
        {
            required("id", &P::id, json::read_string),
            required("name", &P::name, json::read_string),
            required("intensity", &P::intensity, json::read_u8),
            required("color", &P::color, read_color),
            required("animation", &P::animation, read_animation),
            required("focus_mode", &P::focus_mode, read_focus_mode),
            defaulted("focus_limit", &P::focus_limit, json::read_u32, std::uint32_t{1}),
            optional("appearance", &P::appearance, read_profile_appearance, json::Presence::OptionalDefaulted),
        });
    return spec.read(v);
}

Expected<std::vector<Profile>> read_profiles(const Value& v) { return json::read_list<Profile, read_profile>(v); }

// The keys are spelled by hand and must match the strings in the read_profile spec, including the
// nested animation object, or a written profile would not read back. A field added to Profile
// needs a line in both functions.
void emit_profile(Emitter& e, const Profile& p) {
    e.begin_object();
    e.key("id"); e.string(p.id);
    e.key("name"); e.string(p.name);
    e.key("intensity"); e.uint(p.intensity);
    e.key("color");
    e.begin_array();
    for (auto channel : p.color) e.uint(channel);
    e.end_array();
    e.key("animation");
    e.begin_object();
    e.key("enabled"); e.boolean(p.animation.enabled);
    e.key("duration_ms"); e.uint(p.animation.duration_ms);
    e.end_object();
    e.key("focus_mode"); e.string(name_of(p.focus_mode));
    e.key("focus_limit"); e.uint(p.focus_limit);
    e.key("appearance");
    // An empty appearance is written as an explicit null, so the key is present in each emitted
    // profile.
    if (p.appearance) e.string(name_of(*p.appearance)); else e.null();
    e.end_object();
}

void emit_profiles(Emitter& e, const std::vector<Profile>& ps) { json::emit_list(e, ps, emit_profile); }

}  // namespace dunmora::config
