// The README's example rows of one device are what the model needs to know that device.
#include <fstream>
#include <sstream>

#include "nom_fixture.h"

namespace nomtest {
namespace {

// Returns the first SQL block. The opening fence with its line end is 7 characters long, hence the
// 7 in both offsets. A missing opening or closing fence gives an empty text, which the test
// reports.
std::string ReadmeSql() {
  std::ifstream in(KT_SOURCE_DIR "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const size_t start = readme.find("```sql\n");
  if (start == std::string::npos) return "";
  const size_t end = readme.find("```", start + 7);
  return readme.substr(start + 7, end == std::string::npos ? 0 : end - start - 7);
}

// AddNetwork is not called, so the README's rows must themselves supply everything that device 100
// is joined with. The log is printed on failure because it may say why the load failed.
TEST_F(NomTest, TheReadmesRowsMakeADevice) {
  const std::string sql = ReadmeSql();
  ASSERT_FALSE(sql.empty()) << "the README holds no SQL example";
  db.Exec(sql);
  auto model = MakeModel();
  ASSERT_EQ(model->Refresh(false), NetworkObjectModel::kCurrent)
      << ::testing::PrintToString(LogLines());
  NOMDevice device;
  ASSERT_TRUE(model->GetDevice(100, device)) << ::testing::PrintToString(LogLines());
  EXPECT_EQ(device.TranslatorName, "MODTCP");
  NOMSite site;
  EXPECT_TRUE(model->GetSite(device.PortID, site));
  const Platform::Recordset files = model->ExecuteQuery(
      "SELECT TreeFile, MapFile FROM Device JOIN DeviceType ON Device.DeviceTypeID=DeviceType.ID "
      "JOIN Translator ON Translator.ID=DeviceType.TranslatorID WHERE UPPER(Translator.DLL)=?",
      {Platform::Variant::Text("LIBKT2610.SO")});
  EXPECT_EQ(files.RecordCount(), 1u);
}

}  // namespace
}  // namespace nomtest
