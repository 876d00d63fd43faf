/*
 * Reports a tray as available only when Qt sees one and a host that shows items, or an XEmbed
 * tray, is present.
 */
#include "Tesvano/Menu/TrayAvailability.h"

namespace tesvano {

bool isTrayAvailable(bool qtReportsTray, const platform::TrayHosts& hosts) {
    if (!qtReportsTray) {
        return false;
    }
    // Either kind of host is enough.
    return hosts.statusNotifierHost != false || hosts.xembedTray;
}

}  // namespace tesvano
