#include "host/view_settings.hpp"

#include <string_view>

namespace velto::host {

void apply_view_settings(WebKitWebView* view) {
  // A hidden page's nested timers otherwise fire at most once a second, and the page's work
  // done in timer slices (a terminal parsing its output) slows down a hundredfold.
  constexpr std::string_view kHiddenPageTimerThrottling = "HiddenPageDOMTimerThrottling";
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (webkit_feature_get_identifier(feature) == kHiddenPageTimerThrottling)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace velto::host
