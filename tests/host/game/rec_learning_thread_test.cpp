// The recompiler's learning on the game thread (a runner of its own, for the
// ThreadSanitizer tree; the rest of the learning tests run on one thread).
#include <gtest/gtest.h>

#include <string>

#include "cpu/ppcrec/kept.h"
#include "host/game/saver.h"
#include "host/temp_folder.h"
#include "rec_learning_game.h"

using kxtest::Dispatch;
using kxtest::read_file;

// In the program frames run on the game thread and files are written by the
// saver's: the build happens between two frames there, and the saver writes
// the kept file.
TEST(GameLearning, OnTheGameThreadTheKeptFileGoesThroughTheSaver)
{
    kxtest::TempFolder folder;
    Dispatch d(folder.path.string());
    ASSERT_TRUE(d.game);
    host::Saver saver;
    d.game->saver = &saver;
    for (int f = 0; f < int(ppcrec::Rec::kRebuildWait) + 10; ++f) {
        ASSERT_TRUE(d.game->kick(false));
        d.game->wait_idle();
    }
    EXPECT_EQ(d.rebuilds(), 1u) << d.log;
    saver.flush();
    ppcrec::Kept kept;
    std::string why;
    EXPECT_TRUE(ppcrec::read_kept(read_file(d.game->rec_entries_path()), ppcrec::image_hash(d.game->compiled_image),
                                  uint32_t(d.game->compiled_image.size() * 4), kept, why))
        << why;
    EXPECT_EQ(kept.entries, d.game->rec.learned());
    saver.stop();
}
