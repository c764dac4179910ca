/*
 * Keeps a process-wide copy of the configuration database current and runs callers' SQL over the
 * same connection. Instance makes the model on first use and refreshes it once. Refresh decides
 * under mGateLock whether it is due, then under mRefreshLock fetches the connection parameters,
 * opens the connection, runs the table loaders and closes it again. ExecuteQuery takes
 * mRefreshLock too, so queries and refreshes take turns on the one connection.
 */
#include "nom/nom.h"

#include "platform/codepage.h"
#include "platform/db_settings.h"
#include "platform/password_decoder.h"
#include "tools/syslog.h"
#include "tools/timetext.h"
#include "tools/zrxmsg.h"

namespace {

constexpr int kWarningSeverity = 100;
constexpr int kInfoSeverity = 20;
constexpr int kErrorSeverity = 150;
constexpr double kParameterFetchSeconds = 10.0;

void Log(int severity, const ZRString& text) {
  WriteSystemLog(SLMessage::Logged("%s", text.Data()), severity, "NetworkObjectModel", 100,
                 "Unknown", "");
}

}  // namespace

// The sizes run from the largest down, so the first limit exceeded decides: 1500 rows pass over
// 5000 to 2000, exceed 1000 and get 2113 buckets. Exactly 20 rows exceed no limit and get 11.
uint32_t ChooseBucketCount(int32_t rowCount) {
  static constexpr struct {
    int32_t above;
    uint32_t buckets;
  } kSizes[] = {{5000, 6113}, {4000, 5113}, {3000, 4013}, {2000, 3013}, {1000, 2113},
                {500, 1013},  {200, 503},   {100, 313},   {50, 103},    {20, 53}};
  for (const auto& size : kSizes)
    if (rowCount > size.above) return size.buckets;
  return 11;
}

bool SameStamp(const Platform::Variant& a, const Platform::Variant& b) {
  using Kind = Platform::Variant::Kind;
  if (a.GetKind() != b.GetKind()) return false;
  switch (a.GetKind()) {
    case Kind::Empty:
    case Kind::Null:
      return true;
    case Kind::Bytes:
      return a.ToBytes() == b.ToBytes();
    default:
      return false;  // not a row version: never the same
  }
}

NetworkObjectModel& NetworkObjectModel::Instance() {
  static Slot* slot = new Slot([] { return std::make_unique<NetworkObjectModel>(); });
  return slot->Get();
}

NetworkObjectModel& NetworkObjectModel::Slot::Get() {
  // The failure is carried out of the lambda by hand: if the lambda itself threw, call_once would
  // count as not done and the next caller would make a second model. Being a local, it reaches
  // only the thread that ran the lambda.
  std::exception_ptr firstRefreshFailure;
  std::call_once(mOnce, [&] {
    NetworkObjectModel* model = mFactory().release();
    // Stored before the refresh, so that a failed first refresh still leaves later callers a
    // model.
    mModel.store(model, std::memory_order_release);
    try {
      model->Refresh(false);
    } catch (...) {
      firstRefreshFailure = std::current_exception();
    }
  });
  if (firstRefreshFailure) std::rethrow_exception(firstRefreshFailure);
  return *mModel.load(std::memory_order_acquire);
}

NetworkObjectModel::NetworkObjectModel(Options options)
    : mOptions(std::move(options)), mDecoderIdentifier(Platform::PasswordDecoderIdentifier()) {
  if (!mOptions.clock) mOptions.clock = MonotonicSeconds;
}

NetworkObjectModel::~NetworkObjectModel() = default;

bool NetworkObjectModel::GetDevice(int32_t deviceId, NOMDevice& out) const {
  return mDevices.Find(deviceId, out);
}

bool NetworkObjectModel::GetSite(int32_t portId, NOMSite& out) const {
  return mSites.Find(portId, out);
}

double NetworkObjectModel::LastRefreshTime() {
  std::lock_guard<std::mutex> hold(mGateLock);
  return mLastRefresh;
}

// Outages and recoveries each leave one line.
void NetworkObjectModel::SetRefreshState(int32_t state, const ZRString& reason) {
  const int32_t before = mRefreshState.exchange(state);
  if (before == kCurrent && state == kStillFailing)
    Log(kWarningSeverity, "The configuration database cannot be read: " + reason);
  else if (before == kStillFailing && state == kCurrent)
    Log(kInfoSeverity, "The configuration database can be read again");
}

// Ends what Refresh began by setting mRefreshRunning. With false the last refresh time stays as it
// was, so a model that has never loaded is due again at the next call.
void NetworkObjectModel::FinishRefresh(bool succeeded) {
  // The clock may be supplied through Options, so it is called before the lock is taken.
  const double now = succeeded ? mOptions.clock() : 0.0;
  std::lock_guard<std::mutex> hold(mGateLock);
  mRefreshRunning = false;
  if (succeeded) mLastRefresh = now;
}

int32_t NetworkObjectModel::Refresh(bool force) {
  int32_t result = mRefreshState.load();
  const double now = mOptions.clock();
  {
    std::lock_guard<std::mutex> hold(mGateLock);
    bool due;
    if (force) {
      due = true;
    } else if (mLastRefresh < 0.0) {
      // Nothing has loaded yet, so the period does not apply; a refresh already running is the one
      // thing that holds this one back.
      due = !mRefreshRunning;
    } else if (RefreshPeriodMs() == kRefreshOff) {
      due = false;
    } else {
      // With a period of 30000 and a last refresh at 100.0 seconds, a call at 129.9 is not due and
      // one at 130.0 is.
      due = (now - mLastRefresh) * 1000.0 >= static_cast<double>(RefreshPeriodMs()) &&
            !mRefreshRunning;
    }
    if (!due) return result;
    // Set under the same lock as the test, so two unforced callers cannot both find the refresh
    // due. It has to be cleared through FinishRefresh on the way out, or unforced refreshes would
    // stop.
    mRefreshRunning = true;
  }

  std::lock_guard<Platform::CriticalSection> hold(mRefreshLock);
  try {
    FetchConnectionParameters(force);
  } catch (...) {
    FinishRefresh(false);
    throw;
  }
  try {
    OpenConnection();
    // The order matters, because a reload here forces later tables to reload. Sites and devices
    // carry machine names and data server ids from joined tables, and a change there does not show
    // in their own checks.
    const bool dataServers = LoadDataServers();
    const bool sites = LoadSites(dataServers);
    LoadChannels(dataServers);
    LoadDevices(dataServers || sites);
    LoadSoftwareNodes(dataServers);
    try {
      LoadSecurity();
      mSecurityFailure = "";
    } catch (const ZRXmsg& e) {
      // The other tables stand; the security table is tried again at the next refresh, and
      // the same failure again adds no line.
      if (e.Message() != mSecurityFailure) Log(kErrorSeverity, e.Message());
      mSecurityFailure = e.Message();
    }
    CloseConnection();
    // Must be read before SetRefreshState overwrites the outcome of the previous refresh.
    if (mRefreshState.load() == kStillFailing) result = kRecovered;
    SetRefreshState(kCurrent, "");
    FinishRefresh(true);
    return result;
  } catch (const Platform::ComError& e) {
    CloseConnection();
    const ZRString reason = ComErrorText(e);
    // No refresh has completed yet, so there are no tables to fall back on and the caller gets an
    // exception instead of a result.
    if (LastRefreshTime() < 0.0) {
      SetRefreshState(kStillFailing, reason);
      FinishRefresh(false);
      throw ZRXmsg(reason);
    }
    // The first failure after a success answers kFailed, and those after it kStillFailing.
    result = mRefreshState.load() == kCurrent ? kFailed : kStillFailing;
    SetRefreshState(kStillFailing, reason);
    // The failed attempt counts as a refresh in time, so the next unforced try waits a full period
    // instead of going to the database at each call.
    FinishRefresh(true);
    return result;
  } catch (...) {
    CloseConnection();
    FinishRefresh(false);
    throw;
  }
}

// Both callers hold mRefreshLock, which guards the plain members set here. The refresh period is
// atomic because Refresh reads it before taking that lock.
void NetworkObjectModel::FetchConnectionParameters(bool force) {
  const double now = mOptions.clock();
  if (!force && mLastParameterFetch >= 0.0 && now - mLastParameterFetch <= kParameterFetchSeconds)
    return;
  // All four values are read before any is taken, so a failing read changes none of them.
  std::u16string connection;
  int32_t timeout = 0, period = 0, offset = 0;
  try {
    Platform::EnsureDefaultDatabaseSettings();
    auto settings = Platform::CreateComponentAs<Platform::DatabaseSettingsService>(
        Platform::kDatabaseSettingsProgId);
    auto check = [](Platform::HRESULT hr) {
      if (Platform::Failed(hr)) throw Platform::ComError(hr);
    };
    check(settings->GetConnectionString(connection));
    check(settings->GetConnectionTimeout(timeout));
    check(settings->GetRefreshPeriod(period));
    check(settings->GetSoftwareNodeIdOffset(offset));
  } catch (const Platform::ComError& e) {
    throw ZRXmsg(ComErrorText(e));
  }
  mConnectionString = Platform::Utf16ToUtf8(connection);
  mConnectionTimeout = timeout;
  mRefreshPeriodMs.store(static_cast<uint32_t>(period), std::memory_order_relaxed);
  mSoftwareNodeIdOffset = offset;
  // Moves only after a complete fetch, so a failed one is tried again at the next call and not
  // held back by the ten-second limit.
  mLastParameterFetch = mOptions.clock();
}

// Tries the connection string once; what it finds does not matter, only that the database has
// been reached for once before the working connection opens.
void NetworkObjectModel::ProbeConnection() {
  mProbed = true;
  try {
    Platform::SqlConnection probe;
    probe.Open(mConnectionString, mConnectionTimeout);
  } catch (const Platform::ComError&) {
  }
}

void NetworkObjectModel::OpenConnection() {
  try {
    if (!mProbed) ProbeConnection();
    if (!mConnection.IsOpen()) mConnection.Open(mConnectionString, mConnectionTimeout);
  } catch (const Platform::ComError&) {
    // Makes the next attempt probe again before it opens the working connection.
    mProbed = false;
    mConnection.Close();
    throw;
  }
}

void NetworkObjectModel::CloseConnection() {
  mConnection.Close();
}

Platform::Recordset NetworkObjectModel::Run(std::string_view sql,
                                            const std::vector<Platform::Variant>& parameters) {
  if (mOptions.onStatement) mOptions.onStatement(sql);
  return mConnection.Query(sql, parameters);
}

Platform::Recordset NetworkObjectModel::ExecuteQuery(
    const ZRString& sql, const std::vector<Platform::Variant>& parameters) {
  std::lock_guard<Platform::CriticalSection> hold(mRefreshLock);
  FetchConnectionParameters(false);
  try {
    OpenConnection();
    Platform::Recordset rows = Run(sql.View(), parameters);
    CloseConnection();
    return rows;
  } catch (const Platform::ComError& e) {
    CloseConnection();
    throw ZRXmsg(ComErrorText(e));
  } catch (...) {
    CloseConnection();
    throw ZRXmsg("Unknown exception caught executing " + sql);
  }
}
