/*
 * Runs one host request from packet bytes to reply bytes: a LegacyDLITransaction is built over the
 * reader, CreateEngine makes an engine for it, the engine executes it, and the transaction then
 * writes its response into the host's buffer. All of this happens inside one try block, so an
 * exception on the way becomes a log entry and a false result instead of crossing into the host.
 */
#include "xl/process.h"

#include "platform/com_error.h"
#include "tools/syslog.h"
#include "tools/zrxmsg.h"
#include "xl/dli.h"
#include "xl/dll_main.h"
#include "xl/engine_factory.h"
#include "xl/program_translator.h"

namespace XL {

namespace {

void Log(const SLMessage& message, int severity) {
  WriteSystemLog(message, severity, GetOwnDllName(), 100, "Unknown", "");
}

void LogCaught(const char* what, int line) {
  Log(SLMessage::Logged("Caught: '%s' file %s line %i", what, "dli", line), 255);
}

}  // namespace

bool ProcessRequest(void* hostContext, const uint8_t* request, int32_t requestLength,
                    uint8_t* response, int32_t* responseLength, HostCallback callback) {
  bool result = false;
  try {
    ByteReader in(request, requestLength > 0 ? static_cast<size_t>(requestLength) : 0);
    // responseLength carries the capacity in and the written length out, so the capacity is read
    // before it is overwritten; a null pointer gives 0.
    const int32_t capacity = responseLength ? *responseLength : 0;
    IRefPtr<LegacyDLITransaction> transaction(
        new LegacyDLITransaction(in, hostContext, callback, capacity));
    IRefPtr<Engine> engine = CreateEngine(*transaction);
    // Without an engine, or when Execute answers false, nothing is written here and the length
    // stays as passed.
    if (engine && engine->Execute(*transaction)) {
      if (response && responseLength) {
        ByteWriter out(response, capacity > 0 ? static_cast<size_t>(capacity) : 0);
        transaction->WriteResponse(out);
        *responseLength = static_cast<int32_t>(out.WritePosition());
        if (out.Failed()) {
          Log(SLMessage::Logged("Reply does not fit the response buffer of %i bytes", capacity),
              50);
        }
      }
      result = true;
    }
  } catch (const Platform::ComError& e) {
    LogCaught(ComErrorText(e).Data(), 385);
  } catch (const ZRXmsg& e) {
    // The text as it stands: never a format.
    Log(SLMessage::Logged("%s", e.Message().Data()), 191);
  } catch (const XLVYR::MappedVYRException& e) {
    Log(SLMessage::Logged("%s", e.Text().Data()), 191);
  } catch (const se_error& e) {
    LogCaught(e.Name(), 396);
  } catch (const std::exception& e) {
    LogCaught(e.what(), 399);
  } catch (...) {
    LogCaught("Unknown exception", 401);
  }
  return result;
}

}  // namespace XL
