// The drive holds the session disc: a mod plan's derived disc when one was
// built, the disc the user chose otherwise.
#include <gtest/gtest.h>

#include <string>

#include "app/launch_resolve.h"
#include "cdrom/cdrom_services.h"
#include "core/cdrom_regs.h"
#include "mods/runtime/mod_runtime_state.h"
#include "support/disc_images.h"
#include "support/temp_dir.h"

namespace session_disc_test {
namespace {

namespace fs = std::filesystem;

// A raw image of `sectors` sectors, so two discs tell apart by their size.
std::string write_image(const fs::path& folder, const std::string& name, uint32_t sectors) {
    kxtest::IsoBuilder builder("KESTRIX SESSION");
    builder.pad_to(sectors);
    const fs::path image = folder / (name + ".bin");
    kxtest::write_raw_image(image, builder.build().user);
    return image.string();
}

class SessionDiscTest : public testing::Test {
protected:
    void TearDown() override {
        KestrixV4::runtime_mods().derived_disc_path.clear();
        cdrom_init(nullptr);
    }
    kxtest::TempDir dir_;
};

TEST_F(SessionDiscTest, DriveMountsTheDerivedDiscWhenAPlanBuiltOne) {
    const std::string stock = write_image(dir_.path(), "stock", 40);
    const std::string derived = write_image(dir_.path(), "derived", 60);

    struct Case {
        const char* name;
        std::string derived_path;
        std::string want_path;
        int want_sectors;
    };
    const Case cases[] = {
        {"no plan", "", stock, 40},
        {"derived disc", derived, derived, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KestrixV4::runtime_mods().derived_disc_path = c.derived_path;
        const std::string session = session_disc_path(stock);
        EXPECT_EQ(session, c.want_path);
        cdrom_init(session.c_str());
        ASSERT_TRUE(cdrom_has_disc());
        EXPECT_EQ(cdrom_mounted_sector_count(), c.want_sectors);
    }
}

}  // namespace
}  // namespace session_disc_test
