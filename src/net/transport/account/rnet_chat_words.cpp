// The chat filter's shipped word list: profanity and slurs, mostly in ASCII,
// some in further languages and scripts. One entry per line; a leading "~"
// lets the entry match inside longer words, which only entries that no
// ordinary word contains get (and every entry of a script written without
// spaces). At most 1024 entries of at most 32 code points.
#include "net/transport/account/rnet_chat_filter_internal.h"

const char kRnetChatWordList[] =
    // English
    "~fuck\n~fucker\n~fucking\n~motherfucker\n~motherfucking\n~fck\n~fuk\n~phuck\n~cocksucker\n~bullshit\n"
    "~horseshit\n~dipshit\n~shithead\n~shitface\n~dumbfuck\n~clusterfuck\n~sonofabitch\n~cumshot\n~cumslut\n"
    "~nigger\n~nigga\n~faggot\n~wetback\n~twatwaffle\n~jizz\n"
    "shit\nshits\nshitty\nshite\nbitch\nbitches\nbitchy\nbastard\nbastards\nasshole\nassholes\narsehole\n"
    "ass\narse\njackass\ndumbass\nsmartass\nbadass\ncunt\ncunts\ndick\ndicks\ndickhead\nprick\npricks\ncock\n"
    "cocks\npussy\npussies\ntwat\ntwats\nwank\nwanker\nwankers\ntosser\nbollocks\nbellend\nknobhead\nslut\n"
    "sluts\nslutty\nwhore\nwhores\npiss\npissed\npisser\ntits\ntitties\nboobs\ndildo\n"
    "blowjob\nhandjob\nrimjob\nporn\nporno\nrape\nrapist\nfag\nfags\nfaggots\ndyke\ndykes\ntranny\nretard\n"
    "retards\nretarded\nspastic\nspaz\nspic\nspics\nchink\nchinks\nkike\nkikes\ngook\ngooks\ncoon\n"
    "coons\nraghead\ntowelhead\nbeaner\nbeaners\nwop\npaki\npakis\nkys\nstfu\ngtfo\nmilf\nskank\nthot\n"
    "douche\ndouchebag\nscumbag\nmotherfuckers\ngoddamn\n"
    // Spanish, Portuguese, Italian
    "puta\nputa madre\nputo\nputos\npendejo\npendejos\ncabron\ncabrón\nmierda\ncoño\ncojones\nchinga\n"
    "chingada\nverga\nmaricón\nmarica\nhijo de puta\ngilipollas\ncaralho\nporra\nbuceta\nfoder\nviado\n"
    "cazzo\nstronzo\n~vaffanculo\nfanculo\ncoglione\nminchia\ntroia\nfrocio\n"
    // French
    "merde\nputain\nconnard\nconnasse\nsalope\nenculé\n~enculer\nnique ta mère\npédé\nchatte\n"
    // German, Dutch
    "scheisse\nscheiße\narschloch\nfotze\nwichser\nhurensohn\nmissgeburt\nschwuchtel\nkut\nklootzak\n"
    "godverdomme\nkankerlijer\nmongool\nhoer\n"
    // Polish, Czech, Turkish
    "~kurwa\nchuj\nchuja\npierdolić\n~pierdol\njebać\nskurwysyn\npiča\nkokot\nkurva\norospu\n~orospu\n"
    "siktir\namına koyayım\n"
    // Cyrillic
    "~блять\n~бля\n~сука\n~хуй\n~пизда\n~ебать\n~ёбаный\n~мудак\n~пидор\nсуки\nгандон\nшлюха\nдолбоёб\n"
    "курва\n~пизд\n"
    // Greek
    "μαλάκας\nμαλάκα\nγαμώ\n~γαμημένο\nπουτάνα\nπούστης\n"
    // Scripts written without spaces between words
    "~傻逼\n~操你妈\n~他妈的\n~肏\n~屄\n~幹你娘\n~くそったれ\n~ちんこ\n~まんこ\n~死ね\n~씨발\n~시발\n~병신\n~개새끼\n"
    "~좆\n~เหี้ย\n~ควย\n~สัส\n"
    // Devanagari, Arabic, Hebrew
    "~चूतिया\n~भेनचोद\n~मादरचोद\n~हरामी\nكس أمك\nشرموطة\nمنيوك\nזונה\nבן זונה\nכוס אמק\n";
