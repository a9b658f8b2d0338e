#pragma once
bool kx_test_env_evcb_protect_set();
