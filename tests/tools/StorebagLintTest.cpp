#include "tools/StorebagLint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "foundation/Base64.h"
#include "tests/tools/LintBags.h"
#include "tools/StorebagEnvelope.h"

namespace telvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr char kEntry[] = "release/splunk/clients[0]";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

std::vector<std::string> lintEntries(Array clients) { return lintBag(bagOf(std::move(clients))); }
std::vector<std::string> lintEntry(const char* key, Value value) {
  return lintEntries(Array{entryWith(key, std::move(value))});
}
std::string place(const std::string& below) { return std::string(kEntry) + "/" + below; }

TEST(StorebagLintTest, hasNothingToSayOfACleanBag) { EXPECT_THAT(lintEntries(Array{cleanEntry()}), IsEmpty()); }

TEST(StorebagLintTest, takesEveryKeyOfACleanEntry) {
  const Value entry = parsed(R"({"client": "a,b", "service": "media,call", "enabledSince": "8.1.0", "expedite": 1,
      "post_url": "https://collector.example:8443/events?a=b", "realtime_post_url": "https://[::1]:9/", "override_dnu": 0,
      "locale_whitelist": ["US", "DE", "419"], "device_whitelist": ["Phone"], "device_blacklist": ["Old"],
      "filters": [{"key": "account", "action": "sha256"},
                  {"key": "name", "action": "blacklistValues", "value": ["x"], "method": 3, "status": -1}],
      "sampling_threshold": 0.5, "override_sampling": 0.7, "custom_clientId": true, "event_threshold": 100,
      "per_country_sampling_thresholds": [{"country": ["US"], "threshold": 1}], "extras_on_internal": true,
      "event_whitelist": [0, 1, 65535], "event_blacklist": [2], "include_session_id": 1, "use_wifi_only": 0})");
  EXPECT_THAT(lintEntries(Array{entry}), IsEmpty());
}

TEST(StorebagLintTest, namesAnUnknownKeyAndTheOneThatWasMeant) {
  EXPECT_THAT(lintEntry("sampling_treshold", 1),
              ElementsAre(error(place("sampling_treshold"), "did you mean \"sampling_threshold\"?")));
  EXPECT_THAT(lintEntry("Enabled_Since", "8.1.0"),
              ElementsAre(error(place("Enabled_Since"), "did you mean \"enabledSince\"?")));
  EXPECT_THAT(lintEntry("favourite_colour", "red"),
              ElementsAre(error(place("favourite_colour"), "is no key of a client entry and is ignored; remove it")));
  EXPECT_THAT(
      lintEntry("display_url", "https://a.example/"),
      ElementsAre(error(place("display_url"), "is a key of an HTTPS backend's profile, not of a client entry")));
  EXPECT_THAT(lintEntry("==KEY", 1), ElementsAre(error(place("==KEY"), "macro where a key stands")));
  EXPECT_THAT(lintBag(bagWith("refresh_cycles", 60)), ElementsAre(error("refresh_cycles", "\"refresh_cycle\"")));
  EXPECT_THAT(lintBag(bagWith("max-age", 60)), ElementsAre(error("max-age", "write \"refresh_cycle\"")));
}

TEST(StorebagLintTest, namesEachRequiredKeyThatIsMissing) {
  for (const char* key : {"locale_whitelist", "filters", "post_url", "sampling_threshold"}) {
    EXPECT_THAT(lintEntry(key, Value()), ElementsAre(error(place(key), "is missing: "))) << key;
  }
  EXPECT_THAT(lintBag(bagWith("version", Value())), ElementsAre(error("version", "is missing: sessions report no")));
  EXPECT_THAT(lintBag(bagWith("release", sectionOf({}))), ElementsAre(error("release/splunk/clients", "is empty")));
  EXPECT_THAT(lintBag(bagWith("release", Dictionary{{Key("splunk"), Dictionary()}})),
              ElementsAre(error("release/splunk/clients", "is missing: no backend is made")));
}

TEST(StorebagLintTest, namesTheEnvironmentsWithoutASection) {
  EXPECT_THAT(lintBag(bagWith("release", Value())),
              ElementsAre(error("release", "is missing: customers' devices get no bag")));
  EXPECT_THAT(lintBag(bagWith("seed", Value())),
              ElementsAre(warning("seed", "seed devices take release and log an error each time")));
  EXPECT_THAT(lintBag(bagWith("development", Value())), ElementsAre(warning("development", "get no bag")));
  EXPECT_THAT(lintBag(bagWith("corvex_internal", Value())), ElementsAre(warning("corvex_internal", "get no bag")));
  EXPECT_THAT(lintBag(bagWith("release", Dictionary())), ElementsAre(warning("release", "names no backend")));
  EXPECT_THAT(lintBag(bagWith("release", 5)), ElementsAre(error("release", "is a number, and customers' devices")));
}

struct Case {
  const char* key;
  Value value;
  const char* severity;
  const char* below;  // the place below the entry
  const char* part;
};

TEST(StorebagLintTest, namesAValueThatDevicesMisread) {
  const Array emptyText{""};
  const std::vector<Case> cases = {
      {"client", Array{"a", "b"}, "error", "client", "is an array, and the entry is for all clients"},
      {"client", "", "error", "client", "is empty and fits no name"},
      {"client", "a, b", "error", "client", "has the name \" b\", of which the blank is a part"},
      {"client", "a,,b", "warning", "client", "comma with no name"},
      {"service", "a ,b", "warning", "service", "has the name \"a \""},
      {"service", 5, "error", "service", "the entry is for all services"},
      {"enabledSince", 8.1, "error", "enabledSince", "is a number, and the entry is for all versions"},
      {"enabledSince", "eight", "error", "enabledSince", "\"eight\" is no version"},
      {"enabledSince", "8..1", "error", "enabledSince", "is no version"},
      {"enabledSince", "8.256.0", "error", "enabledSince", "above 255"},
      {"enabledSince", "8.1", "warning", "enabledSince", "lacks parts, which count as 0"},
      {"enabledSince", "8.1.0.3", "warning", "enabledSince", "of which the rest is ignored"},
      {"expedite", "yes", "error", "expedite", "\"yes\" is no number"},
      {"expedite", "1", "warning", "expedite", "write a number"},
      {"expedite", 7, "warning", "expedite", "counts as 1"},
      {"override_dnu", 2, "error", "override_dnu", "means nothing and counts as 0"},
      {"override_dnu", Array(), "error", "override_dnu", "devices read it as 0"},
      {"locale_whitelist", "US,DE", "error", "locale_whitelist", "is text, and devices read it as an empty array"},
      {"locale_whitelist", Array(), "error", "locale_whitelist", "is empty: no device reports"},
      {"locale_whitelist", Array{"us"}, "warning", "locale_whitelist[0]", "write \"US\""},
      {"locale_whitelist", Array{"USA"}, "error", "locale_whitelist[0]", "\"USA\" is no country code"},
      {"locale_whitelist", Array{" US"}, "error", "locale_whitelist[0]", "take the blank out"},
      {"locale_whitelist", Array{"U"}, "error", "locale_whitelist[0]", "fits every country whose code has that letter"},
      {"locale_whitelist", Array{"US", 5}, "error", "locale_whitelist[1]", "it fits no device"},
      {"device_whitelist", "Phone", "error", "device_whitelist", "is text, and devices read it as an empty array"},
      {"device_whitelist", emptyText, "error", "device_whitelist[0]", "is empty and fits nothing"},
      {"device_blacklist", Array{"Phone "}, "warning", "device_blacklist[0]", "the blank is a part"},
      {"device_blacklist", Array{1}, "error", "device_blacklist[0]", "it fits nothing"},
      {"filters", Dictionary(), "error", "filters", "is a dictionary, and the backend is disabled"},
      {"filters", Array{"x"}, "error", "filters[0]", "is text, and it disables the backend"},
      {"sampling_threshold", 1.5, "error", "sampling_threshold", "is 1.5, and 1 is all devices already"},
      {"sampling_threshold", 0.00005, "warning", "sampling_threshold", "in steps of 0.0001; write 0.0001"},
      {"sampling_threshold", -0.1, "error", "sampling_threshold", "no share is below 0"},
      {"sampling_threshold", kNaN, "error", "sampling_threshold", "no finite number"},
      {"sampling_threshold", kInfinity, "error", "sampling_threshold", "no finite number"},
      {"sampling_threshold", "0.5", "warning", "sampling_threshold", "is the text \"0.5\""},
      {"sampling_threshold", "half", "error", "sampling_threshold", "\"half\" is no number"},
      {"sampling_threshold", true, "warning", "sampling_threshold", "is true, which devices read as 1"},
      {"sampling_threshold", Array{0.5}, "error", "sampling_threshold", "is an array"},
      {"override_sampling", 2, "error", "override_sampling", "is 2, and 1 is all devices already"},
      {"custom_clientId", false, "error", "custom_clientId", "is false and yet counts"},
      {"event_threshold", -1, "warning", "event_threshold", "every event posts what waits"},
      {"event_threshold", 1e12, "error", "event_threshold", "out of range (-2147483648 to 2147483647)"},
      {"event_threshold", 1.5, "warning", "event_threshold", "cut the fraction off"},
      {"extras_on_internal", Dictionary(), "error", "extras_on_internal", "is a dictionary, and devices read it as 0"},
      {"post_url", "http://collector.example/", "error", "post_url", "is plain http, and devices post to https"},
      {"post_url", "collector.example", "error", "post_url", "is no URL: it does not begin with https://"},
      {"post_url", "ftp://collector.example/", "error", "post_url", "\"ftp\", in whose place devices take https"},
      {"post_url", "https://", "error", "post_url", "is no URL: it has no host"},
      {"post_url", "https://a b/", "error", "post_url", "holds blanks"},
      {"post_url", "https://a.example:99999/", "error", "post_url", "has a port that is none"},
      {"post_url", "https://me:secret@a.example/", "error", "post_url", "has a user name"},
      {"post_url", "ftp://a.example/", "error", "post_url", "has the scheme \"ftp\""},
      {"post_url", "https://@COLLECTOR@/events", "warning", "post_url", "still has the mark @COLLECTOR@"},
      {"realtime_post_url", 5, "error", "realtime_post_url", "is a number"},
      {"event_whitelist", Array(), "warning", "event_whitelist", "admits no category"},
      {"event_whitelist", "1,2", "error", "event_whitelist", "an empty array, which admits nothing"},
      {"event_whitelist", Array{65536}, "error", "event_whitelist[0]", "is no category"},
      {"event_blacklist", Array{-1}, "error", "event_blacklist[0]", "is no category"},
      {"event_blacklist", Array{"x"}, "error", "event_blacklist[0]", "is no number"},
      {"event_blacklist", Array{Array()}, "error", "event_blacklist[0]", "devices read it as the category 0"},
      {"event_blacklist", Array{1.5}, "warning", "event_blacklist[0]", "devices read as 1;"},
      {"per_country_sampling_thresholds", 5, "error", "per_country_sampling_thresholds", "is a number"},
      {"per_country_sampling_thresholds", Array{5}, "error", "per_country_sampling_thresholds[0]", "is passed over"},
      {"use_wifi_only", Data(std::string("x")), "error", "use_wifi_only", "is data, and devices read it as 0"},
      {"include_session_id", Date(), "error", "include_session_id", "is a date"},
  };
  for (const Case& each : cases) {
    EXPECT_THAT(lintEntry(each.key, each.value), ElementsAre(finding(each.severity, place(each.below), each.part)))
        << each.key << " = "
        << ::testing::PrintToString(json::serialize(each.value).has_value() ? *json::serialize(each.value)
                                                                            : std::string("no JSON"));
  }
}

TEST(StorebagLintTest, namesAValueOfTheBagThatDevicesMisread) {
  EXPECT_THAT(lintBag(bagWith("version", 7)), ElementsAre(error("version", "is a number")));
  EXPECT_THAT(lintBag(bagWith("version", "")), ElementsAre(error("version", "is empty")));
  EXPECT_THAT(lintBag(bagWith("refresh_cycle", 100000)), ElementsAre(warning("refresh_cycle", "counts as 86400")));
  EXPECT_THAT(lintBag(bagWith("refresh_cycle", 0)), ElementsAre(warning("refresh_cycle", "verified anew")));
  EXPECT_THAT(lintBag(bagWith("refresh_cycle", -1)), ElementsAre(error("refresh_cycle", "out of range")));
  EXPECT_THAT(lintBag(bagWith("refresh_cycle", "hourly")), ElementsAre(error("refresh_cycle", "no number")));
  EXPECT_THAT(lintBag(bagWith("release_timeout", -1)), ElementsAre(error("release_timeout", "out of range")));
  EXPECT_THAT(lintBag(bagWith("release_timeout", Value(1e10))), ElementsAre(error("release_timeout", "out of range")));
  EXPECT_THAT(lintBag(bagWith("seed", Array())),
              ElementsAre(error("seed", "is an array, and devices of this environment get `release`")));
  EXPECT_THAT(lintBag(bagWith("shared_values", "x")),
              ElementsAre(error("shared_values", "is text, and there are no macros")));
}

TEST(StorebagLintTest, namesFiltersThatDoNotFilter) {
  const auto lintFilter = [](const char* json) { return lintEntry("filters", Array{parsed(json)}); };
  const std::string first = place("filters[0]");
  EXPECT_THAT(lintFilter(R"({"action": "remove"})"), ElementsAre(error(first + "/key", "the filter fits nothing")));
  EXPECT_THAT(lintFilter(R"({"key": "a"})"), ElementsAre(warning(first + "/action", "is missing: the field stays")));
  EXPECT_THAT(lintFilter(R"({"key": "a", "action": "sha265"})"),
              ElementsAre(error(first + "/action",
                                "\"sha265\" is no action, so the field stays as it is; did you mean "
                                "\"sha256\"?")));
  EXPECT_THAT(lintFilter(R"({"key": "a", "action": "hide"})"),
              ElementsAre(error(first + "/action", "write one of remove, sha256, blacklistValues, whitelistValues")));
  EXPECT_THAT(lintFilter(R"({"key": "a", "action": "blacklistValues"})"),
              ElementsAre(error(first + "/value", "is missing: the filter takes nothing out")));
  EXPECT_THAT(lintFilter(R"({"key": "a", "action": "whitelistValues", "value": []})"),
              ElementsAre(error(first + "/value", "is empty: the filter takes every text out")));
  EXPECT_THAT(lintFilter(R"({"key": "a", "action": "whitelistValues", "value": "x"})"),
              ElementsAre(error(first + "/value", "is text, and devices read it as an empty array")));
  EXPECT_THAT(lintFilter(R"({"key": "a", "action": "remove", "value": ["x"]})"),
              ElementsAre(warning(first + "/value", "is not looked at")));
  EXPECT_THAT(lintFilter(R"({"key": "a", "action": "remove", "method": 70000})"),
              ElementsAre(error(first + "/method", "is 70000, which fits no event")));
  EXPECT_THAT(lintFilter(R"({"key": "a", "action": "remove", "status": "x"})"),
              ElementsAre(error(first + "/status", "is no number")));
  EXPECT_THAT(lintFilter(R"({"key": "Events", "action": "remove"})"),
              ElementsAre(error(first + "/key", "holds all events, which are lost")));
  EXPECT_THAT(lintFilter(R"({"key": "clientId", "action": "sha256"})"), ElementsAre(warning(first + "/key", "method")));
  EXPECT_THAT(lintFilter(R"({"key": "events", "action": "remove", "method": 4})"), IsEmpty());
}

TEST(StorebagLintTest, namesAFilterThatAnEarlierOneKeepsFromItsField) {
  const auto lintFilters = [](const char* json) { return lintEntry("filters", parsed(json)); };
  EXPECT_THAT(lintFilters(R"([{"key": "a", "action": "sha256"}, {"key": "A", "action": "remove", "method": 3}])"),
              ElementsAre(error(place("filters[1]"), "is never tried: filters[0]")));
  EXPECT_THAT(lintFilters(R"([{"key": "a", "action": "remove", "method": 3}, {"key": "a", "action": "sha256"}])"),
              IsEmpty());
  EXPECT_THAT(lintFilters(R"([{"key": "a", "action": "remove", "method": 3, "status": 1},
                              {"key": "a", "action": "sha256", "method": 3, "status": 2}])"),
              IsEmpty());
}

TEST(StorebagLintTest, namesSamplingThatIsNeverLookedAt) {
  const auto lintSampling = [](Value threshold, Value override, Value perCountry) {
    Dictionary entry = entryWith("sampling_threshold", std::move(threshold));
    entry.set(kClientEntryOverrideSampling, std::move(override));
    entry.set(kClientEntryPerCountrySamplingThresholds, std::move(perCountry));
    return lintEntries(Array{entry});
  };
  const Value all = parsed(R"([{"country": ["US", "DE"], "threshold": 0.5}])");
  EXPECT_THAT(lintSampling(Value(), 0.5, {}),
              ElementsAre(error(place("sampling_threshold"), "is missing"),
                          warning(place("override_sampling"), "because there is no sampling_threshold")));
  EXPECT_THAT(lintSampling(1, 0.5, {}), ElementsAre(warning(place("override_sampling"), "every device reports")));
  EXPECT_THAT(lintSampling(0.5, 0.4, {}), ElementsAre(warning(place("override_sampling"), "not above")));
  EXPECT_THAT(lintSampling(0.5, 0, {}), IsEmpty());
  EXPECT_THAT(lintSampling(1, 0.7, all), IsEmpty());
  EXPECT_THAT(lintSampling(Value(), {}, all),
              ElementsAre(warning(place("sampling_threshold"), "devices that are set to no country do not report")));
  EXPECT_THAT(lintSampling(Value(), {}, parsed(R"([{"country": ["US"], "threshold": 0.5}])")),
              ElementsAre(warning(place("sampling_threshold"), "devices in \"DE\" do not report")));
}

TEST(StorebagLintTest, namesCountryThresholdsThatDoNotCount) {
  const auto lintItems = [](const char* json) { return lintEntry("per_country_sampling_thresholds", parsed(json)); };
  const std::string items = place("per_country_sampling_thresholds");
  EXPECT_THAT(lintItems(R"([{"threshold": 1}])"), ElementsAre(error(items + "[0]/country", "for no country")));
  EXPECT_THAT(lintItems(R"([{"country": ["US"]}])"), ElementsAre(error(items + "[0]/threshold", "do not report")));
  EXPECT_THAT(lintItems(R"([{"country": "US", "threshold": 1}])"),
              ElementsAre(error(items + "[0]/country", "is text")));
  EXPECT_THAT(lintItems(R"([{"country": [], "threshold": 1}])"), ElementsAre(error(items + "[0]/country", "is empty")));
  EXPECT_THAT(lintItems(R"([{"country": ["us"], "threshold": 1}])"),
              ElementsAre(error(items + "[0]/country[0]", "equals no device's country code; write \"US\"")));
  EXPECT_THAT(lintItems(R"([{"country": ["FR"], "threshold": 1}])"),
              ElementsAre(warning(items + "[0]/country[0]", "not in locale_whitelist")));
  EXPECT_THAT(lintItems(R"([{"country": ["US"], "threshold": 1}, {"country": ["DE", "US"], "threshold": 0}])"),
              ElementsAre(warning(items + "[1]/country[1]", "stands in item 0 already")));
  EXPECT_THAT(lintItems(R"([{"country": ["US"], "threshold": 2}])"), ElementsAre(error(items + "[0]/threshold", "2")));
}

TEST(StorebagLintTest, namesCategoryListsThatCancelEachOther) {
  Dictionary entry = entryWith("event_whitelist", Array{1, 2});
  entry.set(kClientEntryEventBlacklist, Array{2, 1, 3});
  EXPECT_THAT(lintEntries(Array{entry}), ElementsAre(error(place("event_whitelist"), "admits nothing")));
  entry.set(kClientEntryEventBlacklist, Array{2, 3});
  EXPECT_THAT(lintEntries(Array{entry}), ElementsAre(warning(place("event_whitelist[1]"), "2 is in event_blacklist")));
}

TEST(StorebagLintTest, namesAnEntryBehindABroaderOne) {
  const Dictionary a = entryWith("client", "a");
  const Dictionary everybody = cleanEntry();
  EXPECT_THAT(lintEntries(Array{a, everybody}), IsEmpty());
  EXPECT_THAT(lintEntries(Array{everybody, a}), ElementsAre(error("release/splunk/clients[1]", "clients[0] is for")));
  EXPECT_THAT(lintEntries(Array{a, entryWith("client", "B"), entryWith("client", "b,A")}),
              ElementsAre(error("release/splunk/clients[2]", "is never reached")));
  EXPECT_THAT(lintEntries(Array{a, entryWith("client", "a,b")}),
              ElementsAre(warning("release/splunk/clients[1]/client", "names \"a\", whose sessions clients[0] takes")));
  EXPECT_THAT(lintEntries(Array{entryWith("service", "media"), entryWith("service", "streammedia")}),
              ElementsAre(error("release/splunk/clients[1]", "is never reached")));
  EXPECT_THAT(lintEntries(Array{entryWith("service", "streammedia"), entryWith("service", "media")}), IsEmpty());
  EXPECT_THAT(lintEntries(Array{entryWith("enabledSince", "9.0.0"), everybody}), IsEmpty());
  EXPECT_THAT(lintEntries(Array{entryWith("enabledSince", "9.0.0"), entryWith("enabledSince", "9.0.1")}),
              ElementsAre(error("release/splunk/clients[1]", "is never reached")));
}

TEST(StorebagLintTest, namesExpediteThatIsNeverLookedAt) {
  Dictionary second = cleanEntry();
  second.set(kClientEntryExpedite, 1);
  EXPECT_THAT(lintEntries(Array{entryWith("enabledSince", "9.0.0"), second}),
              ElementsAre(warning("release/splunk/clients[1]/expedite", "which is clients[0]")));
  EXPECT_THAT(lintEntries(Array{entryWith("client", "a"), second}), IsEmpty());
}

TEST(StorebagLintTest, namesMacrosThatAreNeverUsedOrNeverDefined) {
  Dictionary bag = bagOf(Array{entryWith("locale_whitelist", "==COUNTRIES")});
  EXPECT_THAT(lintBag(bag), ElementsAre(error(place("locale_whitelist"), "does not define")));
  bag.set(kStorebagSharedValues, Dictionary{{Key("==COUNTRIES"), "US,DE"}});
  EXPECT_THAT(lintBag(bag), IsEmpty());
  bag.set(kStorebagSharedValues, Dictionary{{Key("==COUNTRIE"), "US,DE"}});
  EXPECT_THAT(lintBag(bag), ElementsAre(error(place("locale_whitelist"), "did you mean \"==COUNTRIE\"?"),
                                        warning("shared_values/==COUNTRIE", "is never used")));
  bag.set(kStorebagSharedValues, Dictionary{{Key("==COUNTRIES"), "US"}, {Key("COUNTRIES"), "US"}});
  EXPECT_THAT(lintBag(bag), ElementsAre(error("shared_values/COUNTRIES", "begins with \"==\"")));
  bag.set(kStorebagSharedValues, Dictionary{{Key("==COUNTRIES"), Array{"US", "==MORE"}}, {Key("==MORE"), "DE"}});
  EXPECT_THAT(lintBag(bag), ElementsAre(error("shared_values/==COUNTRIES[1]", "in a macro, where none is expanded"),
                                        warning("shared_values/==MORE", "is never used")));
  EXPECT_THAT(lintBag(bagWith("version", "==VERSION")), ElementsAre(error("version", "outside the environment")));
}

TEST(StorebagLintTest, looksAtWhatAMacroPutsInItsPlace) {
  Dictionary bag = bagOf(Array{entryWith("post_url", "==URL")});
  bag.set(kStorebagSharedValues, Dictionary{{Key("==URL"), "https://a.example/"}});
  EXPECT_THAT(lintBag(bag), ElementsAre(error(place("post_url"),
                                              "is an array, and devices go on as if it were not there; "
                                              "make it: text, an https URL (from the macro \"==URL\", "
                                              "whose text is split at the commas into an array)")));
  bag = bagOf(Array{entryWith("filters", "==FILTERS")});
  bag.set(kStorebagSharedValues, Dictionary{{Key("==FILTERS"), parsed(R"([{"key": "a", "action": "x"}])")}});
  EXPECT_THAT(lintBag(bag), ElementsAre(error(place("filters[0]/action"), "(from the macro \"==FILTERS\")")));
  bag = bagWith("release", "==SECTION");
  bag.set(kStorebagSharedValues, Dictionary{{Key("==SECTION"), sectionOf(Array{cleanEntry()})}});
  EXPECT_THAT(lintBag(bag), IsEmpty());
  bag.set(kStorebagSharedValues, Dictionary{{Key("==SECTION"), 5}});
  EXPECT_THAT(lintBag(bag), ElementsAre(error("release", "is a number, and devices of this environment get no bag")));
}

TEST(StorebagLintTest, namesBackendsThatAreNone) {
  const auto lintBackend = [](const char* name, Value profile) {
    Dictionary section;
    section.set(name, std::move(profile));
    return lintBag(bagWith("release", section));
  };
  const Dictionary profile{{kProfileClients, Array{cleanEntry()}}};
  EXPECT_THAT(lintBackend("gonzzo", profile), ElementsAre(error("release/gonzzo", "did you mean \"gonzo\"?")));
  EXPECT_THAT(lintBackend("wunderbar", profile), ElementsAre(error("release/wunderbar", "is the name of no backend")));
  EXPECT_THAT(lintBackend("release_timeout", 60), ElementsAre(error("release/release_timeout", "top of the bag")));
  EXPECT_THAT(lintBackend("my-splunk-2", profile), IsEmpty());
  EXPECT_THAT(lintBackend("gonzo", 5), ElementsAre(error("release/gonzo", "is a number, and no backend is made")));
  EXPECT_THAT(lintBackend("vdr", Dictionary{{kProfileActive, true}}), IsEmpty());
}

TEST(StorebagLintTest, internalBuildsReallySendPlainHTTP) {
  const Dictionary section = sectionOf(Array{entryWith("post_url", "http://a.example/")});
  EXPECT_THAT(
      lintBag(bagWith("development", section)),
      ElementsAre(warning("development/splunk/clients[0]/post_url", "internal builds send events unencrypted")));
  EXPECT_THAT(lintBag(bagWith("seed", section)),
              ElementsAre(error("seed/splunk/clients[0]/post_url", "devices post to https")));
}

// Envelopes.

std::string base64(const Value& value) {
  const Data bytes = propertylist::serialize(value, propertylist::Format::Binary).value();
  return base64Encode({bytes.bytes(), bytes.size()});
}
std::vector<std::string> lintFile(const std::string& text) {
  const Result<LintReport> report = StorebagLint::lintFile(Data(text));
  EXPECT_TRUE(report.has_value()) << report.error().description();
  return report.has_value() ? linesOf(*report) : std::vector<std::string>();
}

TEST(StorebagLintTest, looksIntoAnEnvelope) {
  const Dictionary bag = bagWith("refresh_cycle", 100000);
  const auto key = crypto::PrivateKey::generate();
  const Data envelope = storebagenvelope::seal(bag, *key).value();
  EXPECT_THAT(lintFile(std::string(envelope.view())), ElementsAre(warning("refresh_cycle", "counts as 86400")));
}

TEST(StorebagLintTest, namesWhatIsWrongWithAnEnvelope) {
  const std::string clean = base64(bagOf(Array{cleanEntry()}));
  const Key other("note");
  EXPECT_THAT(lintFile(plist(Dictionary{{kEnvelopeBag, clean}})), ElementsAre(error("signature", "is missing")));
  EXPECT_THAT(lintFile(plist(Dictionary{{kEnvelopeSignature, "AAAA"}})), ElementsAre(error("bag", "is missing")));
  EXPECT_THAT(lintFile(plist(Dictionary{{kEnvelopeBag, 5}, {kEnvelopeSignature, "AAAA"}})),
              ElementsAre(error("bag", "is a number")));
  EXPECT_THAT(lintFile(plist(Dictionary{{kEnvelopeBag, clean}, {kEnvelopeSignature, "A"}})),
              ElementsAre(error("signature", "is no base64")));
  EXPECT_THAT(lintFile(plist(Dictionary{{kEnvelopeBag, "A"}, {kEnvelopeSignature, "AAAA"}})),
              ElementsAre(error("bag", "is no base64")));
  EXPECT_THAT(lintFile(plist(Dictionary{{kEnvelopeBag, "AAAA"}, {kEnvelopeSignature, "AAAA"}})),
              ElementsAre(error("bag", "holds no property list")));
  EXPECT_THAT(lintFile(plist(Dictionary{{kEnvelopeBag, base64("text")}, {kEnvelopeSignature, "AAAA"}})),
              ElementsAre(error("bag", "holds text, not a bag")));
  EXPECT_THAT(lintFile(plist(Dictionary{{kEnvelopeBag, clean}, {kEnvelopeSignature, "AAAA"}, {other, "x"}})),
              ElementsAre(warning("note", "is ignored")));
  EXPECT_THAT(lintFile("{\"bag\": \"" + clean + "\", \"signature\": \"AAAA\"}"),
              ElementsAre(error("/", "is an envelope in JSON, which no device reads")));
}

// A parser takes the last of two equal keys and says nothing.
TEST(StorebagLintTest, namesAKeyThatIsWrittenTwice) {
  const std::string twice = "stands twice";
  const std::string clean = *json::serialize(bagOf(Array{cleanEntry()}));
  EXPECT_THAT(lintFile(clean), IsEmpty());
  EXPECT_THAT(lintFile(plist(bagOf(Array{cleanEntry()}))), IsEmpty());
  const auto linesAboutRepeatedKeys = [&twice](const std::string& text) {
    std::vector<std::string> lines = lintFile(text);
    std::erase_if(lines, [&twice](const std::string& line) { return line.find(twice) == std::string::npos; });
    return lines;
  };
  EXPECT_THAT(
      linesAboutRepeatedKeys(R"({"version": "1", "release": {"splunk": {"clients": [1, {"a": [{}, "\"{,", {"a": 1}]},
                                     {"post_url": "x,{", "b": {"post_url": 1}, "post\u005furl": "y", "c": 1}]}}})"),
      ElementsAre(error("release/splunk/clients[2]/post_url", twice)));
  EXPECT_THAT(linesAboutRepeatedKeys(R"(<?xml version="1.0"?><!DOCTYPE plist><plist version="1.0"><!-- <key>x</key> -->
      <dict><key>a&amp;b</key><array><dict/><string>s</string><true/><array/><dict><key>k</key><string>1</string>
      <key>n</key><dict><key>k</key><integer>1</integer></dict><key>k</key><string>2</string></dict></array>
      <key>version</key><string><![CDATA[<key>version</key>]]></string><key>a&amp;b</key><true/></dict></plist>)"),
              ElementsAre(error("\"a&b\"[4]/k", twice), error("\"a&b\"", twice)));
  EXPECT_EQ((*storebagenvelope::parseBag(Data(std::string(R"({"a": 1, "a": 2})"))))["a"], Value(2));
}

}  // namespace
}  // namespace telvane::testing
