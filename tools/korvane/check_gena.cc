// check_gena.cc - the gena rules, for every service with an eventSubURL:
// SUBSCRIBE, the initial event and its form, later events' SEQ, renewal,
// the refusals (SID with NT or CALLBACK, unknown SID, CALLBACK that is no
// URL), UNSUBSCRIBE and the SID after it.
#include <algorithm>
#include <memory>
#include <set>

#include "check_context.h"
#include "check_gena_server.h"
#include "check_values.h"
#include "check_xml.h"

namespace korvane_cli {
namespace check {
namespace {

constexpr char kEventNs[] = "urn:schemas-upnp-org:event-1-0";
// Has the form of a SID but is not taken from any answer of the device. Refusals also uses it in
// place of a real SID when there is no subscription.
constexpr char kUnknownSid[] = "uuid:00000000-6b6f-7276-616e-65636865636b";

using std::chrono::milliseconds;

// How long to wait for an event: a few seconds, never above --timeout.
milliseconds EventWait(const CheckSettings &s) {
  // A timeout of 30 gives 5000 ms, and a timeout of 3 gives 3000 ms.
  return milliseconds(std::min(s.timeout, 5) * 1000);
}

bool TimeoutForm(const std::string &t) {
  if (t == "Second-infinite" || EqualsNoCase(t, "Second-infinite")) return true;
  // "Second-" is 7 characters long, so size 7 means that no number follows, and the digits are
  // looked for from index 7. "Second-300" passes, while "Second-" and "Second-5m" do not.
  if (!StartsWithNoCase(t, "Second-") || t.size() == 7) return false;
  return t.find_first_not_of("0123456789", 7) == std::string::npos;
}

// Runs the gena rules against one service. Start comes first and Finish once after it, because
// Finish works with the SID that Start stored. The object keeps references to the context, the
// service in the model and the shared NotifyServer, so all of them must outlive it, and the
// model's service lists must not change meanwhile.
class ServiceGena {
 public:
  ServiceGena(CheckContext &ctx, CheckService &s, NotifyServer &server, int index)
      : ctx_(ctx),
        r_(ctx.results),
        s_(s),
        server_(server),
        where_(s.event_url),
        callback_(server.base() + "/event/" + std::to_string(index)) {}

  // Subscribes.  Every service is subscribed before any waits for its
  // initial event, so that the waits overlap.
  void Start() { subscribed_ = Subscribe(); }

  // The rest, the initial event waited for until deadline.
  void Finish(std::chrono::steady_clock::time_point deadline) {
    // The order matters. The initial event must be awaited before Later causes more of them, and
    // renewal needs a live subscription, so Unsubscribe comes last. Without a SID only the
    // refusals are tested, as they need no subscription.
    const std::string sid = subscribed_;
    if (!sid.empty()) {
      const bool initial = Initial(sid, deadline);
      Later(sid, initial);
      Renew(sid);
    }
    Refusals(sid);
    if (!sid.empty()) Unsubscribe(sid);
  }

 private:
  HttpAnswer Send(const std::string &method, const HeaderList &headers) {
    return ctx_.http.Exchange(method, s_.event_url, headers, "", ctx_.settings.timeout);
  }

  // Returns the SID whenever the device granted one, even if its form or the TIMEOUT failed the
  // rule. Such a subscription exists, so it is still tested and finally cancelled. An empty result
  // means that there is none.
  std::string Subscribe() {
    const HttpAnswer a = Send(
        "SUBSCRIBE",
        {{"CALLBACK", "<" + callback_ + ">"}, {"NT", "upnp:event"}, {"TIMEOUT", "Second-300"}});
    const std::string sid = a.Header("SID"), timeout = a.Header("TIMEOUT");
    if (!a.ok()) {
      r_.Fail("gena.subscribe", "SUBSCRIBE: " + a.error, where_);
    } else if (a.status != 200) {
      r_.Fail("gena.subscribe", "expected 200, found " + a.status_line, where_);
    } else if (sid.empty()) {
      r_.Fail("gena.subscribe", "200 without a SID header", where_);
    } else if (!StartsWithNoCase(sid, "uuid:")) {
      r_.Fail("gena.subscribe", "SID \"" + sid + "\" is not uuid:...", where_);
      return sid;
    } else if (!TimeoutForm(timeout)) {
      r_.Fail("gena.subscribe",
              "expected TIMEOUT Second-N or Second-infinite, found \"" + timeout + "\"", where_);
      return sid;
    } else {
      r_.Pass("gena.subscribe", "SID " + sid + ", TIMEOUT " + timeout, where_);
      return sid;
    }
    // Reached only without a subscription. The rules that depend on one are recorded as skipped,
    // so that they do not just vanish from the results.
    for (const char *id : {"gena.initial-event", "gena.notify-headers", "gena.initial-seq",
                           "gena.property-set", "gena.initial-variables", "gena.seq-increment",
                           "gena.renewal", "gena.unsubscribe", "gena.unsubscribed-sid"})
      r_.Skip(id, "no subscription", where_);
    return std::string();
  }

  // The server collects the events of all services together, so they are told apart by SID,
  // compared exactly. The order of all is kept.
  static std::vector<Notification> Of(const std::vector<Notification> &all,
                                      const std::string &sid) {
    std::vector<Notification> out;
    for (const Notification &n : all)
      if (n.Header("SID") == sid) out.push_back(n);
    return out;
  }
  // Takes a new snapshot at each call, so a later call may return more events than an earlier one.
  std::vector<Notification> Events(const std::string &sid) { return Of(server_.Received(), sid); }

  // Returns whether an event arrived at all, not whether it was correct: a faulty initial event
  // still returns true, and Later can then wait for the next.
  bool Initial(const std::string &sid, std::chrono::steady_clock::time_point deadline) {
    auto mine = [&](const std::vector<Notification> &all) { return !Of(all, sid).empty(); };
    // The deadline is shared by all services and may have passed while an earlier one was being
    // finished. The time left is then zero rather than negative.
    const auto left = std::max(std::chrono::steady_clock::duration::zero(),
                               deadline - std::chrono::steady_clock::now());
    if (!server_.WaitUntil(mine, std::chrono::duration_cast<milliseconds>(left))) {
      // Names the full wait allowed after subscribing, not the part of it that was left for this
      // service.
      const std::string why = "no event within " +
                              std::to_string(EventWait(ctx_.settings).count() / 1000) +
                              " s of SUBSCRIBE";
      r_.Fail("gena.initial-event", why, where_);
      for (const char *id : {"gena.notify-headers", "gena.initial-seq", "gena.property-set",
                             "gena.initial-variables"})
        r_.Skip(id, "no initial event", where_);
      return false;
    }
    // The wait succeeded, so at least one event with this SID is there, and the first received
    // counts as the initial one.
    const Notification n = Events(sid).front();
    r_.Pass("gena.initial-event", "NOTIFY " + n.path + " SEQ " + n.Header("SEQ"), where_);
    Headers(n);
    const std::string seq = n.Header("SEQ");
    // Compared as text, so "00" or an absent header fails as well.
    r_.Expect(seq == "0", "gena.initial-seq", "expected SEQ 0, found \"" + seq + "\"", where_);
    std::vector<std::pair<std::string, std::string>> vars;
    if (PropertySet(n, &vars)) {
      // The initial event must carry exactly the evented variables. If A and B are evented and the
      // event holds A and C, then B is missing and C is extra. Only the first kind of problem
      // found is reported, in the order missing, extra, bad value.
      std::set<std::string> evented, got;
      for (const CheckVariable &v : s_.variables)
        if (v.send_events) evented.insert(v.name);
      std::string missing, extra, bad;
      for (const auto &v : vars) {
        got.insert(v.first);
        if (evented.count(v.first) == 0) extra += (extra.empty() ? "" : ", ") + v.first;
        const CheckVariable *cv = s_.Variable(v.first);
        const std::string p = cv ? ValueProblem(*cv, v.second) : std::string();
        // Keeps only the first bad value, cut to 80 bytes so that a long one does not flood the
        // report.
        if (!p.empty() && bad.empty()) bad = v.first + " \"" + v.second.substr(0, 80) + "\" " + p;
      }
      for (const std::string &e : evented)
        if (got.count(e) == 0) missing += (missing.empty() ? "" : ", ") + e;
      // Tested first because, without the service description, the evented set cannot be relied on
      // and variables would wrongly count as extra.
      if (!s_.scpd_read) {
        r_.Skip("gena.initial-variables", "the service description was not read", where_);
      } else if (!missing.empty()) {
        r_.Fail("gena.initial-variables", "the initial event misses " + missing, where_);
      } else if (!extra.empty()) {
        r_.Fail("gena.initial-variables",
                "the initial event carries " + extra + ", not evented (sendEvents no or unknown)",
                where_);
      } else if (!bad.empty()) {
        r_.Fail("gena.initial-variables", bad, where_);
      } else {
        r_.Pass("gena.initial-variables", std::to_string(vars.size()) + " evented variables",
                where_);
      }
    } else {
      r_.Skip("gena.initial-variables", "the property set could not be read", where_);
    }
    return true;
  }

  // Called for the initial event and for later ones. Each faulty event adds a failure, but a pass
  // is recorded only for the first event checked, so a long series does not repeat it.
  void Headers(const Notification &n) {
    std::string problem;
    // The first mismatch in the chain is the one reported. CONTENT-TYPE is compared by its
    // beginning and in lower case, so that "text/xml; charset=utf-8" is accepted.
    if (n.request_line.rfind("NOTIFY ", 0) != 0)
      problem = "request \"" + n.request_line + "\"";
    else if (n.Header("NT") != "upnp:event")
      problem = "NT \"" + n.Header("NT") + "\", expected upnp:event";
    else if (n.Header("NTS") != "upnp:propchange")
      problem = "NTS \"" + n.Header("NTS") + "\", expected upnp:propchange";
    else if (!n.HasHeader("SEQ"))
      problem = "no SEQ header";
    else if (Lower(n.Header("CONTENT-TYPE")).rfind("text/xml", 0) != 0)
      problem = "CONTENT-TYPE \"" + n.Header("CONTENT-TYPE") + "\", expected text/xml";
    if (!problem.empty()) {
      r_.Fail("gena.notify-headers", problem, where_);
      headersFailed_ = true;
    } else if (!headersChecked_) {
      r_.Pass("gena.notify-headers", "NT, NTS, SID, SEQ and CONTENT-TYPE as expected", where_);
    }
    headersChecked_ = true;
  }

  // Appends each variable's name and raw text to *vars. On false the list may be partly filled, so
  // the caller must use it only when the result is true.
  bool PropertySet(const Notification &n, std::vector<std::pair<std::string, std::string>> *vars) {
    Xml doc = ParseXmlText(n.body);
    if (!doc) {
      r_.Fail("gena.property-set", "the event body is not well-formed XML", where_);
      return false;
    }
    YDOM_Node *root = DocumentElement(doc.get());
    if (ElementName(root) != "propertyset" || ElementNamespace(root) != kEventNs) {
      r_.Fail("gena.property-set",
              std::string("expected <propertyset> in ") + kEventNs + ", found <" +
                  ElementName(root) + "> in \"" + ElementNamespace(root) + "\"",
              where_);
      return false;
    }
    // All child elements are taken, whatever their name, so that one which is not a property is
    // reported instead of passed over.
    const std::vector<YDOM_Node *> props = Elements(root, nullptr);
    for (YDOM_Node *p : props) {
      const std::vector<YDOM_Node *> inside = Elements(p, nullptr);
      if (ElementName(p) != "property" || ElementNamespace(p) != kEventNs || inside.size() != 1) {
        r_.Fail("gena.property-set",
                "expected <e:property> holding one variable, found <" + ElementName(p) + "> with " +
                    std::to_string(inside.size()) + " elements",
                where_);
        return false;
      }
      vars->emplace_back(ElementName(inside[0]), ElementRawText(inside[0]));
    }
    if (props.empty()) {
      r_.Fail("gena.property-set", "an empty propertyset", where_);
      return false;
    }
    r_.Pass("gena.property-set", std::to_string(props.size()) + " properties", where_);
    return true;
  }

  void Later(const std::string &sid, bool initial) {
    // Counted before the actions are called, so that an event they cause is recognised as new even
    // if it arrives before the wait begins.
    const size_t before = Events(sid).size();
    InvasiveCalls(ctx_, s_);
    // Waiting makes sense only if actions were called and the device has shown that its events
    // reach the server. The second wait has a condition that is never true, so it lasts its full
    // 300 ms.
    if (ctx_.settings.invasive && initial) {
      server_.WaitUntil(
          [&](const std::vector<Notification> &all) { return Of(all, sid).size() > before; },
          EventWait(ctx_.settings));
      // Let a second event of the same change (or the restore) arrive.
      server_.WaitUntil([](const std::vector<Notification> &) { return false; }, milliseconds(300));
    }
    const std::vector<Notification> events = Events(sid);
    // A sequence needs two events. A device that sends a further event by itself is checked even
    // without --invasive.
    if (events.size() < 2) {
      r_.Skip("gena.seq-increment",
              ctx_.settings.invasive ? "no event after the initial one (no action changed an "
                                       "evented variable)"
                                     : "no event after the initial one (--invasive causes one)",
              where_);
      return;
    }
    std::string problem;
    for (size_t i = 1; i < events.size(); ++i) {
      Headers(events[i]);
      const unsigned long long prev =
          std::strtoull(events[i - 1].Header("SEQ").c_str(), nullptr, 10);
      const unsigned long long seq = std::strtoull(events[i].Header("SEQ").c_str(), nullptr, 10);
      // After 4294967295, the largest 32-bit value, SEQ continues with 1, because 0 is kept for
      // the initial event.
      const unsigned long long want = prev == 4294967295ULL ? 1 : prev + 1;
      // Each event is compared with the one before it, so a gap counts once: 0, 1, 3, 4 gives "SEQ
      // 3 after 1", and 4 is in order again. Only the first problem is kept.
      if (seq != want && problem.empty())
        problem = "SEQ " + events[i].Header("SEQ") + " after " + events[i - 1].Header("SEQ");
    }
    if (!problem.empty()) {
      r_.Fail("gena.seq-increment", problem, where_);
    } else {
      r_.Pass("gena.seq-increment",
              std::to_string(events.size()) + " events, SEQ 0 to " + events.back().Header("SEQ"),
              where_);
    }
  }

  // A SUBSCRIBE that carries the SID, without NT or CALLBACK, is a renewal. The answer must repeat
  // the same SID, since a different one would mean a new subscription.
  void Renew(const std::string &sid) {
    const HttpAnswer a = Send("SUBSCRIBE", {{"SID", sid}, {"TIMEOUT", "Second-300"}});
    if (!a.ok()) {
      r_.Fail("gena.renewal", "renewal: " + a.error, where_);
    } else if (a.status != 200) {
      r_.Fail("gena.renewal", "expected 200, found " + a.status_line, where_);
    } else if (a.Header("SID") != sid) {
      r_.Fail("gena.renewal", "expected SID " + sid + ", found \"" + a.Header("SID") + "\"",
              where_);
    } else if (!TimeoutForm(a.Header("TIMEOUT"))) {
      r_.Fail("gena.renewal", "TIMEOUT \"" + a.Header("TIMEOUT") + "\"", where_);
    } else {
      r_.Pass("gena.renewal", "the same SID, TIMEOUT " + a.Header("TIMEOUT"), where_);
    }
  }

  // Records whether the answer has the expected status. If the device answers 200 with a SID other
  // than sid_, it has made a subscription nobody wants, and that one is cancelled at once.
  void ExpectStatus(const char *id, const HttpAnswer &a, int status, const std::string &what) {
    if (!a.ok()) {
      r_.Fail(id, what + ": " + a.error, where_);
    } else if (a.status != status) {
      r_.Fail(id, what + ": expected " + std::to_string(status) + ", found " + a.status_line,
              where_);
    } else {
      r_.Pass(id, what + ": " + a.status_line, where_);
    }
    // A subscription the device should have refused is cancelled.
    if (a.ok() && a.status == 200 && !a.Header("SID").empty() && a.Header("SID") != sid_)
      Send("UNSUBSCRIBE", {{"SID", a.Header("SID")}});
  }

  void Refusals(const std::string &sid) {
    // Must be set before the first ExpectStatus below. If the device wrongly accepts a request and
    // answers with our own SID, the comparison with sid_ keeps the subscription alive for
    // Unsubscribe.
    sid_ = sid;
    // The two header conflicts can be tested without a subscription too, as 400 is expected for
    // the combination of headers, whichever SID is sent.
    const std::string known = sid.empty() ? std::string(kUnknownSid) : sid;
    ExpectStatus("gena.sid-with-nt", Send("SUBSCRIBE", {{"SID", known}, {"NT", "upnp:event"}}), 400,
                 "SUBSCRIBE with SID and NT");
    ExpectStatus("gena.sid-with-nt",
                 Send("SUBSCRIBE", {{"SID", known}, {"CALLBACK", "<" + callback_ + ">"}}), 400,
                 "SUBSCRIBE with SID and CALLBACK");
    ExpectStatus("gena.unknown-sid",
                 Send("SUBSCRIBE", {{"SID", kUnknownSid}, {"TIMEOUT", "Second-300"}}), 412,
                 "renewal of an unknown SID");
    // The only refusal tested here that asks for a new subscription. Its CALLBACK holds no URL in
    // angle brackets, so there is nowhere to send events.
    ExpectStatus("gena.bad-callback",
                 Send("SUBSCRIBE",
                      {{"CALLBACK", "no url"}, {"NT", "upnp:event"}, {"TIMEOUT", "Second-300"}}),
                 412, "SUBSCRIBE with CALLBACK \"no url\"");
  }

  void Unsubscribe(const std::string &sid) {
    const HttpAnswer a = Send("UNSUBSCRIBE", {{"SID", sid}});
    ExpectStatus("gena.unsubscribe", a, 200, "UNSUBSCRIBE");
    // Renewing a cancelled SID proves something only if the cancelling worked, so a failure here
    // skips the last rule.
    if (!a.ok() || a.status != 200) {
      r_.Skip("gena.unsubscribed-sid", "UNSUBSCRIBE failed", where_);
      return;
    }
    ExpectStatus("gena.unsubscribed-sid",
                 Send("SUBSCRIBE", {{"SID", sid}, {"TIMEOUT", "Second-300"}}), 412,
                 "renewal after UNSUBSCRIBE");
  }

  CheckContext &ctx_;
  Results &r_;
  CheckService &s_;
  NotifyServer &server_;
  std::string where_;
  std::string callback_;
  std::string sid_;         // the subscription the refusals must not hit
  std::string subscribed_;  // the SID Start() got, or empty
  // Set after the first event's headers were judged, whatever the outcome, so that no pass follows
  // a first failure.
  bool headersChecked_ = false;
  bool headersFailed_ = false;
};

}  // namespace

void CheckGena(CheckContext &ctx) {
  // Declared before services and therefore destroyed after them, as they hold references to it.
  NotifyServer server;
  const std::string error = server.Start(ctx.settings.local_ip);
  std::vector<std::unique_ptr<ServiceGena>> services;
  for (CheckDevice *d : ctx.model.AllDevices())
    for (CheckService &s : d->services) {
      if (s.event_url.empty()) {
        // A service without events has no ServiceGena whose Later would make these calls, so they
        // are made here.
        InvasiveCalls(ctx, s);
        continue;
      }
      if (!error.empty()) {
        // The server could not start, so there is no callback address to subscribe with. The
        // reason is recorded for each evented service.
        ctx.results.Skip("gena.subscribe", error, s.event_url);
        continue;
      }
      // The index counts the services subscribed so far, from 1, which gives each its own callback
      // path: "/event/1", "/event/2" and so on.
      services.push_back(
          std::make_unique<ServiceGena>(ctx, s, server, static_cast<int>(services.size()) + 1));
      services.back()->Start();
    }
  // Taken once, after the last SUBSCRIBE, so that the waits for initial events share one span of
  // at most 5 seconds instead of adding up over the services.
  const auto deadline = std::chrono::steady_clock::now() + EventWait(ctx.settings);
  for (const auto &g : services) g->Finish(deadline);
}

}  // namespace check
}  // namespace korvane_cli
