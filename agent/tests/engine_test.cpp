/* Engine record and driver stack: slot order and names, the not-capable
 * stand-ins of empty slots, the flags of both builds, rebuilding, the
 * per-thread call owner, and a printout of which layer provides each slot. */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "agent/engine.h"
#include "tests/client/scripted_driver.h"

namespace {

/* Calls a slot with zero arguments of its own types. */
template <typename... A>
int call_with_zeros(int (*slot)(A...)) {
  return slot(A{}...);
}

int call_slot(const DRV_Entries *t, unsigned slot) {
  switch (slot) {
#define CALL(n, name) \
  case n:             \
    return call_with_zeros(t->DRV_##name);
    DRV_SLOT_LIST(CALL)
#undef CALL
  }
  return -999;
}

TEST(Engine, SlotNamesFollowTheSlotOrder) {
  struct {
    unsigned slot;
    const char *name;
  } cases[] = {{0, "DRV_GetInfo"},          {2, "DRV_GetErrors"},        {12, "DRV_SetParams"},
               {19, "DRV_Fetch"},           {25, "DRV_DDColumnPrivileges"}, {35, "DRV_DDTypeInfo"},
               {36, "DRV_ScrollFetch"},     {40, "DRV_GetData"},        {45, "DRV_AllocPrepare"},
               {48, "DRV_GetLongData"},     {53, "DRV_CheckStmtHandle"}, {54, "DRV_PrepareExecuteNamed"},
               {55, "DRV_XaClose"},         {62, "DRV_XaRecover"},      {64, "DRV_XaStart"},
               {65, "DRV_SetNamedParamDescs"}, {66, "?"}};
  for (const auto &c : cases) EXPECT_STREQ(drv_slot_name(c.slot), c.name) << c.slot;
}

TEST(Engine, EveryEmptySlotAnswersNotCapableAndEveryEmptyXaSlotAnXaError) {
  drv_engine_build(&drv_engine, &drv_empty_entries, 0);
  for (unsigned s = 0; s < DRV_SLOT_COUNT; s++) {
    int expected = (s >= 55 && s <= 64) ? -3 : 43;
    EXPECT_TRUE(drv_slot_is_empty_standin(drv_engine.entries, s)) << drv_slot_name(s);
    EXPECT_EQ(call_slot(drv_engine.entries, s), expected) << drv_slot_name(s);
  }
}

TEST(Engine, TheRecordIsUsableBeforeItIsBuilt) {
  /* Nothing has built the stack in this process yet when this test runs
   * alone; either way no slot of the record is null. */
  for (unsigned s = 0; s < DRV_SLOT_COUNT; s++)
    EXPECT_NE(drv_slot_address(drv_engine.entries, s), nullptr) << drv_slot_name(s);
}

/* Two test layers: each replaces slot 13 with an entry that records which
 * layer ran and calls down through the record its install received. */
struct TestLayer {
  DRV_Entries table;
  DRV_Engine inner;
  int installs;
};
TestLayer lower_layer, upper_layer;
std::string call_trace;

int lower_execute(DrvHandle h) {
  call_trace += "lower>";
  return lower_layer.inner.entries->DRV_Execute(h);
}
int upper_execute(DrvHandle h) {
  call_trace += "upper>";
  return upper_layer.inner.entries->DRV_Execute(h);
}
int install_into(TestLayer *layer, DRV_Execute_fn *entry, DRV_Engine *engine,
                 const DRV_Engine *inner) {
  layer->installs++;
  layer->inner = *inner;
  layer->table = *inner->entries;
  layer->table.DRV_Execute = entry;
  engine->entries = &layer->table;
  return 0;
}
int install_lower(DRV_Engine *engine, const DRV_Engine *inner) {
  return install_into(&lower_layer, lower_execute, engine, inner);
}
int install_upper(DRV_Engine *engine, const DRV_Engine *inner) {
  return install_into(&upper_layer, upper_execute, engine, inner);
}
int install_failing(DRV_Engine *, const DRV_Engine *) { return 16; }

TEST(Engine, StackBuildingSetsTheFlagsOfTheBuild) {
  for (int flags : {2, 0}) {
    DRV_Engine e{-1, nullptr};
    EXPECT_EQ(drv_stack_build(&e, &drv_empty_entries, nullptr, 0, flags), 0);
    EXPECT_EQ(e.flags, flags);
    ASSERT_NE(e.entries, nullptr);
    EXPECT_EQ(call_slot(e.entries, 13), 43); /* no driver below: every slot empty */
  }
}

TEST(Engine, LayersInstallFromTheBottomUpEachOverTheStackBelowIt) {
  const DrvLayer layers[] = {{"upper", install_upper}, {"absent", nullptr}, {"lower", install_lower}};
  lower_layer = {};
  upper_layer = {};
  DRV_Engine e{};
  ASSERT_EQ(drv_stack_build(&e, &scripted_entries, layers, 3, 2), 0);
  EXPECT_EQ(lower_layer.installs, 1);
  EXPECT_EQ(upper_layer.installs, 1);
  EXPECT_EQ(e.entries, &upper_layer.table);
  /* The lower layer received the bottom table, the upper one the lower's;
   * both saw the flags of the build. */
  EXPECT_EQ(drv_slot_address(lower_layer.inner.entries, 13), drv_slot_address(&scripted_entries, 13));
  EXPECT_EQ(upper_layer.inner.entries, &lower_layer.table);
  EXPECT_EQ(lower_layer.inner.flags, 2);
  EXPECT_EQ(upper_layer.inner.flags, 2);
  /* Slots no layer replaces are the bottom's. */
  EXPECT_EQ(drv_slot_address(e.entries, 11), drv_slot_address(&scripted_entries, 11));
  call_trace.clear();
  (void)e.entries->DRV_Execute(0);
  EXPECT_EQ(call_trace, "upper>lower>");
}

TEST(Engine, AFailingInstallFailsTheBuildAndLeavesTheStackBelowIt) {
  const DrvLayer layers[] = {{"upper", install_upper}, {"failing", install_failing}, {"lower", install_lower}};
  lower_layer = {};
  upper_layer = {};
  DRV_Engine e{};
  EXPECT_EQ(drv_stack_build(&e, &scripted_entries, layers, 3, 0), 16);
  EXPECT_EQ(lower_layer.installs, 1);
  EXPECT_EQ(upper_layer.installs, 0);
  EXPECT_EQ(e.entries, &lower_layer.table);
}

TEST(Engine, ProvidedSlotsAreKeptAndOnlyHolesAreFilled) {
  DRV_Entries holes = scripted_entries;
  holes.DRV_Reserved38 = nullptr;
  holes.DRV_PutData = nullptr;
  holes.DRV_GetData = nullptr;
  holes.DRV_Reserved50 = nullptr;
  holes.DRV_XaOpen = nullptr;
  DRV_Engine e{};
  drv_engine_build(&e, &holes, 0);
  for (unsigned s = 0; s < DRV_SLOT_COUNT; s++) {
    bool hole = s == 38 || s == 39 || s == 40 || s == 50 || s == 60;
    EXPECT_EQ(drv_slot_is_empty_standin(e.entries, s), hole ? 1 : 0) << drv_slot_name(s);
    if (!hole) {
      EXPECT_EQ(drv_slot_address(e.entries, s), drv_slot_address(&scripted_entries, s));
    }
  }
  /* The table passed in is copied, not changed. */
  EXPECT_EQ(holes.DRV_Reserved38, nullptr);
}

TEST(Engine, BuildingAgainstTheSameBottomGivesTheSameStack) {
  DRV_Engine e{};
  drv_engine_build(&e, &scripted_entries, 2);
  const DRV_Entries *first = e.entries;
  const void *slot13 = drv_slot_address(first, 13);
  drv_engine_build(&e, &scripted_entries, 2);
  EXPECT_EQ(e.entries, first);
  EXPECT_EQ(drv_slot_address(e.entries, 13), slot13);
  EXPECT_EQ(e.flags, 2);
}

TEST(Engine, LayerOfEachSlotIsPrinted) {
  /* With neither the cursor layer nor the multi-threaded layer in the
   * build, every slot the bottom table provides is the bottom's and the
   * others are empty. */
  DRV_Entries bottom = scripted_entries;
  bottom.DRV_Reserved38 = nullptr;
  bottom.DRV_PutData = nullptr;
  bottom.DRV_GetData = nullptr;
  bottom.DRV_Reserved50 = nullptr;
  DRV_Engine e{};
  drv_engine_build(&e, &bottom, 0);
  int empty = 0;
  for (unsigned s = 0; s < DRV_SLOT_COUNT; s++) {
    const char *layer;
    if (drv_slot_is_empty_standin(e.entries, s)) {
      layer = "empty";
      empty++;
    } else if (drv_slot_address(e.entries, s) == drv_slot_address(&bottom, s)) {
      layer = "bottom";
    } else {
      layer = "upper layer";
    }
    printf("slot %2u %-26s %s\n", s, drv_slot_name(s), layer);
  }
  EXPECT_EQ(empty, 4);
}

TEST(Engine, CallOwnerIsPerThreadAndRestoredByScopes) {
  EXPECT_EQ(drv_call_owner(), 0u);
  {
    DrvCallOwnerScope outer(11);
    EXPECT_EQ(drv_call_owner(), 11u);
    uintptr_t seen_elsewhere = 99;
    std::thread([&] { seen_elsewhere = drv_call_owner(); }).join();
    EXPECT_EQ(seen_elsewhere, 0u);
    {
      DrvCallOwnerScope inner(22);
      EXPECT_EQ(drv_call_owner(), 22u);
    }
    EXPECT_EQ(drv_call_owner(), 11u);
  }
  EXPECT_EQ(drv_call_owner(), 0u);
}

}  // namespace
