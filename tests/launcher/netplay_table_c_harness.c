/* Compiled as C: the interface header must stay plain C, and the table's
 * layout must be the one a C launcher sees. */
#include "launcher/netplay_table_c_harness.h"

#include <stdio.h>
#include <string.h>

#define EXPECT_INT(step, got, want)                                                          \
    do {                                                                                     \
        const long g_ = (long)(got), w_ = (long)(want);                                      \
        if (g_ != w_) {                                                                      \
            snprintf(why, why_size, "%s: got %ld, want %ld", #got, g_, w_);                  \
            return step;                                                                     \
        }                                                                                    \
    } while (0)

int netplay_table_c_drive(const DidezoLauncherCNetplayCallbacks* t, char* why, size_t why_size) {
    void* user = t->user_data;
    char text[256];
    DidezoLauncherCNetplayMember member;
    why[0] = '\0';

    /* The launcher checks the optional slots before calling them. */
    EXPECT_INT(1, t->link_lobby_available == NULL, 1);
    EXPECT_INT(1, t->lobby_kind_get == NULL, 1);
    EXPECT_INT(1, t->pump != NULL && t->relay_via_ice_set != NULL, 1);

    EXPECT_INT(2, t->input_delay_get(user), 6);
    EXPECT_INT(2, t->input_delay_set(user, 25), 0);
    EXPECT_INT(2, t->input_delay_get(user), 20);
    EXPECT_INT(2, t->input_prediction_set(user, 1), 0);
    EXPECT_INT(2, t->input_prediction_get(user), 2);
    EXPECT_INT(2, t->rollback_get(user), 1);

    t->set_player_name(user, NULL);
    if (strcmp(t->player_name(user), "Player") != 0) {
        snprintf(why, why_size, "player name %s", t->player_name(user));
        return 3;
    }

    /* Outside a room. */
    t->pump(user);
    EXPECT_INT(4, t->in_lobby(user), 0);
    EXPECT_INT(4, t->member_get(user, 0, &member), 0);
    EXPECT_INT(4, t->chat_send(user, "hello"), -1);
    EXPECT_INT(4, t->kick_member(user, 1), -1);
    EXPECT_INT(4, t->join(user, "lan:", "", NULL), -1);

    text[0] = 'x';
    EXPECT_INT(5, t->relay_status(user, text, sizeof text), 0);
    EXPECT_INT(5, text[0], '\0');
    return 0;
}
