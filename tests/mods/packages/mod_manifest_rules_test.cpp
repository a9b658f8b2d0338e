// manifest.toml rules: option conditions, when_integer, when_feature,
// [[constraint]] and [[requirement]].
#include <gtest/gtest.h>

#include <string>

#include "manifest_cases.h"

namespace manifest_rules {

namespace {

using namespace kxtest::manifest_cases;

const std::string kFeature = feature("f");
const std::string kChoiceXY = "default = \"x\"\nchoice = [{ value = \"x\", label = \"X\" }, { value = \"y\", label = \"Y\" }]\n";

std::string integer(const char* id, const char* bounds) { return option("f", id, "integer", bounds); }

std::string resource(const std::string& extra) {
    return "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n" + extra;
}
std::string literal_patch(const std::string& extra) {
    return "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00\"\nreplace = \"01\"\n" +
           extra;
}

TEST(ModManifestRules, ConditionsFirstFault) {
    const std::string opts = kFeature + option("f", "a", "boolean", "") + option("f", "b", "boolean", "") +
                             integer("n", "min = 0\nmax = 20\ndefault = 7\n");
    run_cases({
        {"resource with when_option only", manifest("", opts + resource("when_option = \"a\"\n")),
         "resource condition requires both when_option and when_value"},
        {"resource with when_value only", manifest("", opts + resource("when_value = \"true\"\n")),
         "resource condition requires both when_option and when_value"},
        {"both empty is no condition", manifest("", opts + resource("when_option = \"\"\nwhen_value = \"\"\n")), ""},
        {"when contradicts when_option",
         manifest("", opts + literal_patch("when_option = \"a\"\nwhen_value = \"true\"\nwhen = { a = \"false\" }\n")),
         "patch has conflicting conditions for a"},
        {"when repeats when_option",
         manifest("", opts + literal_patch("when_option = \"a\"\nwhen_value = \"true\"\nwhen = { a = \"true\" }\n")), ""},
        {"when with an integer value", manifest("", opts + literal_patch("when = { n = 7 }\n")), kLibraryText},
        {"when not a table", manifest("", opts + literal_patch("when = \"a\"\n")), kLibraryText},
        {"when_option not a string", manifest("", opts + literal_patch("when_option = 1\nwhen_value = \"x\"\n")),
         kLibraryText},
        {"integer value with a leading zero", manifest("", opts + literal_patch("when = { n = \"07\" }\n")),
         "patch condition has invalid option value"},
        {"canonical integer value", manifest("", opts + literal_patch("when = { n = \"7\" }\n")), ""},
        {"unknown option", manifest("", opts + literal_patch("when = { z = \"1\" }\n")),
         "patch references unknown option"},
        {"option of another feature",
         manifest("", opts + feature("g") + option("g", "c", "boolean", "") +
                          "[[plugin]]\nfeature = \"f\"\nid = \"p\"\nwhen = { c = \"true\" }\n"),
         "plugin references unknown option"},
    });
}

TEST(ModManifestRules, ConstraintsFirstFault) {
    const std::string ints = kFeature + integer("a", "min = 0\nmax = 9\ndefault = 5\n") +
                             integer("b", "min = 0\nmax = 9\ndefault = 3\n") + option("f", "c", "choice", kChoiceXY.c_str()) +
                             option("f", "d", "choice", kChoiceXY.c_str()) + option("f", "e", "boolean", "");
    auto constraint = [&](const std::string& body) { return manifest("", ints + "[[constraint]]\nfeature = \"f\"\n" + body); };
    auto ordered = [&](const char* direction, const char* options) {
        return constraint(std::string("kind = \"ordered_integer\"\ndirection = \"") + direction + "\"\noptions = " + options + "\n");
    };
    run_cases({
        {"at version 2", manifest("format_version = 2", ints + "[[constraint]]\nfeature = \"f\"\n"),
         "constraints require format_version 3"},
        {"unknown feature", manifest("", ints + "[[constraint]]\nfeature = \"g\"\nkind = \"x\"\n"),
         "constraint references unknown feature"},
        {"kind absent", manifest("", ints + "[[constraint]]\nfeature = \"f\"\n"), kLibraryText},
        {"unknown kind", constraint("kind = \"ordered\"\n"), "unknown constraint kind"},
        {"defaults 5 then 3 nondecreasing", ordered("nondecreasing", "[\"a\", \"b\"]"),
         "constraint defaults are invalid: Option a must be less than or equal to Option b"},
        {"defaults 5 then 3 nonincreasing", ordered("nonincreasing", "[\"a\", \"b\"]"), ""},
        {"defaults 3 then 5 nonincreasing", ordered("nonincreasing", "[\"b\", \"a\"]"),
         "constraint defaults are invalid: Option b must be greater than or equal to Option a"},
        {"direction", ordered("ascending", "[\"a\", \"b\"]"),
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {"one option", ordered("nonincreasing", "[\"a\"]"), "ordered_integer requires at least two options"},
        {"choice option", ordered("nonincreasing", "[\"a\", \"c\"]"),
         "ordered_integer must reference same-feature integer options"},
        {"repeated option", ordered("nonincreasing", "[\"a\", \"a\"]"), "ordered_integer contains a duplicate option"},
        {"options not strings", ordered("nonincreasing", "[1, 2]"), kLibraryText},
        {"requires_feature at 3",
         manifest("format_version = 3", ints + feature("g") +
                                            "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\n"),
         "requires_feature constraints require format_version 4"},
        {"requires unknown feature", constraint("kind = \"requires_feature\"\nrequires_feature = \"g\"\n"),
         "requires_feature references unknown feature"},
        {"requires itself", constraint("kind = \"requires_feature\"\nrequires_feature = \"f\"\n"), ""},
        {"requires option without value",
         constraint("kind = \"requires_feature\"\nrequires_feature = \"f\"\nrequires_option = \"e\"\n"),
         "requires_feature option constraint requires both requires_option and requires_value"},
        {"requires value not a string counts as empty",
         constraint("kind = \"requires_feature\"\nrequires_feature = \"f\"\nrequires_option = \"e\"\nrequires_value = true\n"),
         "requires_feature option constraint requires both requires_option and requires_value"},
        {"requires unknown option",
         constraint("kind = \"requires_feature\"\nrequires_feature = \"f\"\nrequires_option = \"z\"\nrequires_value = \"1\"\n"),
         "requires_feature references unknown option"},
        {"requires invalid value",
         constraint("kind = \"requires_feature\"\nrequires_feature = \"f\"\nrequires_option = \"e\"\nrequires_value = \"1\"\n"),
         "requires_feature references invalid option value"},
        {"requires option value",
         constraint("kind = \"requires_feature\"\nrequires_feature = \"f\"\nrequires_option = \"e\"\nrequires_value = \"true\"\n"),
         ""},
        {"distinct at 10", manifest("format_version = 10", ints + "[[constraint]]\nfeature = \"f\"\nkind = \"distinct_values\"\n"),
         "distinct_values requires format_version 11"},
        {"distinct one option", constraint("kind = \"distinct_values\"\noptions = [\"c\"]\n"),
         "distinct_values requires at least two options"},
        {"distinct repeated before defaults", constraint("kind = \"distinct_values\"\noptions = [\"c\", \"c\"]\n"),
         "distinct_values must reference distinct same-feature choice options"},
        {"distinct integer", constraint("kind = \"distinct_values\"\noptions = [\"c\", \"a\"]\n"),
         "distinct_values must reference distinct same-feature choice options"},
        {"distinct equal defaults", constraint("kind = \"distinct_values\"\noptions = [\"c\", \"d\"]\n"),
         "distinct_values defaults must be unique"},
    });
}

TEST(ModManifestRules, RequirementsFirstFault) {
    const std::string opts = kFeature + option("f", "a", "boolean", "");
    auto requirement = [&](const std::string& body) {
        return manifest("", opts + "[[requirement]]\n" + body);
    };
    const std::string good = "feature = \"f\"\npackage = \"other\"\nrequires_feature = \"x\"\n";
    run_cases({
        {"legacy package", manifest("", "[[requirement]]\n" + good), "requirements require explicit [[feature]] ownership"},
        {"legacy before version", manifest("format_version = 6", "[[requirement]]\n" + good),
         "requirements require explicit [[feature]] ownership"},
        {"at version 6", manifest("format_version = 6", opts + "[[requirement]]\n" + good),
         "requirements require format_version 7"},
        {"good", requirement(good), ""},
        {"misspelt key", requirement(good + "requires_featur = \"y\"\n"), "requirement has unknown field: requires_featur"},
        {"unknown key before a missing one", requirement("feature = \"f\"\nversoin = \"1\"\n"),
         "requirement has unknown field: versoin"},
        {"unknown feature", requirement("feature = \"g\"\npackage = \"other\"\nrequires_feature = \"x\"\n"),
         "requirement references unknown feature"},
        {"package absent", requirement("feature = \"f\"\nrequires_feature = \"x\"\n"), kLibraryText},
        {"bad package id", requirement("feature = \"f\"\npackage = \"Other\"\nrequires_feature = \"x\"\n"),
         "requirement references an invalid id"},
        {"bad feature id", requirement("feature = \"f\"\npackage = \"other\"\nrequires_feature = \"\"\n"),
         "requirement references an invalid id"},
        {"own package", requirement("feature = \"f\"\npackage = \"demo.pack\"\nrequires_feature = \"x\"\n"),
         "requirement names its own package; use a requires_feature [[constraint]] instead"},
        {"empty version", requirement(good + "version = \"\"\n"), "requirement version is empty"},
        {"integer version is any", requirement(good + "version = 2\n"), ""},
        {"condition", requirement(good + "when_option = \"a\"\nwhen_value = \"maybe\"\n"),
         "requirement condition has invalid option value"},
    });
}

TEST(ModManifestRules, WhenIntegerAndWhenFeatureFirstFault) {
    const std::string opts = kFeature + integer("n", "min = 1\nmax = 11\nstep = 5\ndefault = 1\n") +
                             option("f", "b", "boolean", "");
    auto when_integer = [&](const std::string& body) {
        return manifest("", opts + literal_patch("when_integer = { " + body + " }\n"));
    };
    const std::string payload_overlay = "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\n"
                                        "file = \"payload.bin\"\nsha256 = \"" + fingerprint_text("x") + "\"\n";
    auto when_feature = [&](const std::string& body) {
        return disc_manifest("", opts + payload_overlay + "when_feature = { " + body + " }\n");
    };
    Reader reader;
    reader.dir.write("demo.pack/1.0.0/payload.bin", std::string("x"));
    const std::vector<FaultCase> cases = {
        {"when_integer at 3", manifest("format_version = 3", opts + literal_patch("when_integer = {}\n")),
         "when_integer requires format_version 4"},
        {"unknown key", when_integer("option = \"n\", op = \"eq\", value = 6, step = 1"),
         "when_integer has unknown field: step"},
        {"op", when_integer("option = \"n\", op = \"==\", value = 6"), "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {"value as text", when_integer("option = \"n\", op = \"eq\", value = \"6\""), kLibraryText},
        {"boolean option", when_integer("option = \"b\", op = \"eq\", value = 1"),
         "when_integer must reference a same-feature integer option"},
        {"below min", when_integer("option = \"n\", op = \"gt\", value = 0"), "when_integer value is outside option bounds"},
        {"above max", when_integer("option = \"n\", op = \"lt\", value = 12"), "when_integer value is outside option bounds"},
        {"eq between steps", when_integer("option = \"n\", op = \"eq\", value = 7"),
         "when_integer equality value is not selectable"},
        {"ne between steps", when_integer("option = \"n\", op = \"ne\", value = 7"),
         "when_integer equality value is not selectable"},
        {"lt between steps", when_integer("option = \"n\", op = \"lt\", value = 7"), ""},
        {"eq on a step", when_integer("option = \"n\", op = \"eq\", value = 11"), ""},
        {"when_feature at 3", disc_manifest("format_version = 3", opts + payload_overlay + "when_feature = {}\n"),
         "overlay when_feature requires format_version 4"},
        {"when_feature unknown key", when_feature("package = \"p\", feature = \"q\", enabled = true, state = 1"),
         "overlay when_feature has unknown field: state"},
        {"when_feature enabled as text", when_feature("package = \"p\", feature = \"q\", enabled = \"true\""),
         kLibraryText},
        {"when_feature bad id", when_feature("package = \"P\", feature = \"q\", enabled = true"),
         "overlay when_feature references an invalid id"},
        {"when_feature good", when_feature("package = \"p\", feature = \"q\", enabled = false"), ""},
    };
    run_cases(cases, reader);
}

TEST(ModManifestRules, Records) {
    Reader reader;
    ModPackage p;
    const std::string tables =
        kFeature + feature("g") + integer("a", "min = 0\nmax = 9\ndefault = 1\n") +
        integer("b", "min = 0\nmax = 9\ndefault = 2\n") + option("f", "c", "choice", kChoiceXY.c_str()) +
        option("f", "d", "choice", "default = \"y\"\nchoice = [{ value = \"x\", label = \"X\" }, { value = \"y\", label = \"Y\" }]\n") +
        "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nonincreasing\"\noptions = [\"b\", \"a\"]\n"
        "requires_feature = \"ignored\"\n"
        "[[constraint]]\nfeature = \"g\"\nkind = \"requires_feature\"\nrequires_feature = \"f\"\nrequires_option = \"c\"\n"
        "requires_value = \"y\"\n"
        "[[constraint]]\nfeature = \"f\"\nkind = \"distinct_values\"\noptions = [\"c\", \"d\"]\n"
        "[[requirement]]\nfeature = \"f\"\npackage = \"base\"\nrequires_feature = \"core\"\nversion = \">=2.0.0\"\n"
        "when = { c = \"y\", a = \"3\" }\n"
        "[[requirement]]\nfeature = \"g\"\npackage = \"base\"\nrequires_feature = \"core\"\nversion = 2\n"
        "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 4\nexpected = \"00\"\nreplace = \"01\"\n"
        "when_option = \"d\"\nwhen_value = \"x\"\nwhen = { b = \"4\" }\nwhen_integer = { option = \"a\", op = \"le\", value = 8 }\n";
    ASSERT_TRUE(reader.read(manifest("", tables), p)) << reader.error;

    ASSERT_EQ(p.constraints.size(), 3u);
    EXPECT_EQ(p.constraints[0].kind, ModConstraintKind::ordered_integer);
    EXPECT_EQ(p.constraints[0].direction, ModOrderDirection::nonincreasing);
    EXPECT_EQ(p.constraints[0].options, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(p.constraints[0].requires_feature, "");  // not read for this kind
    EXPECT_EQ(p.constraints[1].kind, ModConstraintKind::requires_feature);
    EXPECT_EQ(p.constraints[1].feature, "g");
    EXPECT_EQ(p.constraints[1].requires_feature, "f");
    EXPECT_EQ(p.constraints[1].requires_option, "c");
    EXPECT_EQ(p.constraints[1].requires_value, "y");
    EXPECT_EQ(p.constraints[2].kind, ModConstraintKind::distinct_values);

    ASSERT_EQ(p.requirements.size(), 2u);
    EXPECT_EQ(p.requirements[1].version, "*");  // not a string: any version
    EXPECT_TRUE(p.requirements[1].conditions.empty());
    const ModFeatureRequirement& r = p.requirements[0];
    EXPECT_EQ(r.package, "base");
    EXPECT_EQ(r.requires_feature, "core");
    EXPECT_EQ(r.version, ">=2.0.0");
    EXPECT_EQ(r.conditions, (ModConditionMap{{"a", "3"}, {"c", "y"}}));

    ASSERT_EQ(p.patches.size(), 1u);
    const ModPatch& patch = p.patches[0];
    EXPECT_EQ(patch.conditions, (ModConditionMap{{"b", "4"}, {"d", "x"}}));
    // The smallest key, not the when_option given.
    EXPECT_EQ(patch.when_option, "b");
    EXPECT_EQ(patch.when_value, "4");
    EXPECT_TRUE(patch.has_when_integer);
    EXPECT_EQ(patch.when_integer_option, "a");
    EXPECT_EQ(patch.when_integer_op, ModIntegerPredicateOp::le);
    EXPECT_EQ(patch.when_integer_value, 8);
}

}  // namespace

}  // namespace manifest_rules
