#pragma once

// The page origin, orlin://app/: the URI scheme that answers it from the compiled-in page table
// with the page's security policy, and the rule that keeps a web view on it. Main thread only.

#include <webkit2/webkit2.h>

struct ShellState;

// One host under a scheme of ours, so that the origin is a tuple origin that the page's module
// scripts and its "'self'" share.
inline constexpr char kPageRoot[] = "orlin://app/";

// Registers the scheme in the context, answered from the state's page table and policy; the
// state outlives the context.
void register_page_scheme(WebKitWebContext* context, ShellState& state);

// Refuses every navigation of the view away from the page origin, and every new window.
void keep_on_page_origin(WebKitWebView* view);
